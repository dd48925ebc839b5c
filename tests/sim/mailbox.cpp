/*
 * Steps one request at a time through the mailbox. Begin announces an id and length and clears
 * what an earlier request left. Write appends hex chunks strictly in order, Dispatch hands the
 * full request to the module and enters "running", Status counts that state down to `outcome`, and
 * Read serves the answer in slices. Write, Dispatch and Read check `state` first, so out of order
 * they are refused and change nothing.
 */
#include "sim/mailbox.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "sim/replies.h"

namespace sim {

namespace {

constexpr std::size_t kMaxRequest = 4096;
// 56 digits are 28 bytes, the most one MBWR carries.
constexpr std::size_t kMaxChunkDigits = 56;

// The whole text as an unsigned decimal number.
template <class T>
std::optional<T> Number(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool UpperHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

std::string Mailbox::Begin(const std::string& arg) {
  std::string_view idText, lenText;
  if (!base::text::Cut(arg, '|', &idText, &lenText)) return kBadArgument;
  auto newId = Number<std::uint32_t>(idText);
  auto len = Number<std::size_t>(lenText);
  if (!newId || !len || *len < 1 || *len > kMaxRequest) return kBadArgument;
  id = *newId;
  length = *len;
  request.clear();
  answer.clear();
  state = "receiving";
  return kOk;
}

std::string Mailbox::Write(const std::string& arg) {
  std::string_view offText, hex;
  if (state != "receiving" || !base::text::Cut(arg, '|', &offText, &hex)) return kBadArgument;
  auto off = Number<std::size_t>(offText);
  auto bytes = base::text::DecodeHex(hex);
  // The offset must equal the bytes already held, so chunks come in order with no gap or repeat;
  // with 30 announced and 28 held, only offset 28 is taken, and a 3-byte chunk there is refused.
  if (!off || *off != request.size() || hex.empty() || hex.size() > kMaxChunkDigits || !UpperHex(hex) || !bytes ||
      request.size() + bytes->size() > length) {
    return kBadArgument;
  }
  request += *bytes;
  return kOk;
}

std::string Mailbox::Dispatch(const std::string& arg) {
  auto goId = Number<std::uint32_t>(arg);
  if (state != "receiving" || !goId || *goId != id || request.size() != length) return kBadArgument;
  requests.push_back(request);
  answer = rawAnswer ? *rawAnswer : module.Handle(request);
  running_ = runningReads;
  state = "running";
  return kOk;
}

std::string Mailbox::Status() {
  if (state == "running") {
    // With runningReads 2, two GMBS reads answer "running" and the third shows `outcome`; with 0
    // the first read already does.
    if (running_ > 0) {
      --running_;
    } else {
      state = outcome;
    }
  }
  const std::string len = state == "complete" ? lengthField.value_or(std::to_string(answer.size())) : "0";
  return "(" + std::to_string(id) + "|" + state + "|0|" + len + ")";
}

std::string Mailbox::Read(const std::string& arg) {
  auto off = Number<std::size_t>(arg);
  if (state != "complete" || !off || *off >= answer.size()) return kBadArgument;
  return "(" + base::text::HexUpper(std::string_view(answer).substr(*off, chunk)) + ")";
}

}  // namespace sim
