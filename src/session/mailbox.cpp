// The module's mailbox: one request handed over, its answer read back.
#include "session/mailbox.h"

#include <algorithm>
#include <random>

#include "base/format.h"
#include "base/text.h"
#include "kr4/number.h"
#include "session/errors.h"

namespace session {

namespace {

// A failure once the request is in the module's hands.
base::Error Unknown(const base::Error& err) { return base::Errorf("%w (%v)", ErrMailboxUnknown, err); }
base::Error Unknown(const char* detail) { return base::Errorf("%w (%s)", ErrMailboxUnknown, detail); }

// Each thread seeds its own generator once from std::random_device, so threads never share
// generator state.
std::uint32_t RandomId() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint32_t>(gen());
}

}  // namespace

std::uint32_t ModuleMailbox::nextId() {
  return e_.withState([&](Engine::State&) {
    std::uint32_t id = RandomId();
    while (id == 0 || id == lastId_) id = RandomId();
    lastId_ = id;
    return id;
  });
}

base::Result<std::string> ModuleMailbox::Mailbox(const std::string& request, Clock::Duration timeout) {
  const bool bridge = e_.withState([](const Engine::State& s) { return s.dev.DevCaps && s.dev.DevCaps->Bridge; });
  if (!bridge) return base::Error("this panel firmware has no Wi-Fi module mailbox");
  // The length checked here against kMaxRequest (4096) is the same length announced in MBGN.
  if (request.empty() || request.size() > kMaxRequest) return base::Error("module request too large");

  // The lock is taken only after the cheap checks and is held until the answer is read, so a
  // second caller from any session waits here for the whole transaction.
  std::lock_guard transaction(mailboxMu);
  const std::uint32_t id = nextId();
  // Until "MBGO" the module has not seen the request: errors stay as they are.
  if (auto r = e_.send(base::Sprintf("MBGN%d|%d", id, request.size()), true); !r) return r.error();
  // Each MBWR carries its byte offset and up to 28 request bytes as uppercase hex. For example, a
  // 60-byte request goes out at offsets 0, 28 and 56, and the last carries 4 bytes as 8 hex
  // digits.
  for (std::size_t off = 0; off < request.size(); off += kWriteChunk) {
    const std::string chunk = base::text::HexUpper(std::string_view(request).substr(off, kWriteChunk));
    if (auto r = e_.send(base::Sprintf("MBWR%d|%s", off, chunk), true); !r) return r.error();
  }
  // From here on a failure wraps ErrMailboxUnknown, because the module may already be acting on
  // the request.
  if (auto r = e_.send(base::Sprintf("MBGO%d", id), true); !r) return Unknown(r.error());
  auto length = awaitAnswer(id, timeout);
  if (!length) return length.error();
  return readAnswer(*length);
}

base::Result<std::size_t> ModuleMailbox::awaitAnswer(std::uint32_t id, Clock::Duration timeout) {
  Clock& clock = e_.clock();
  const Clock::TimePoint deadline = clock.Now() + timeout;
  for (;;) {
    auto status = e_.send("GMBS", true);
    if (!status) return Unknown(status.error());
    // id | state | (not read) | answer length
    const auto fields = base::text::Split(*status, '|');
    if (fields.size() != 4) return base::Errorf("%w (status %s)", ErrMailboxUnknown, base::QuoteExcerpt(*status));
    if (kr4::ParseUint32(fields[0]) != id) return Unknown("another request replaced it");
    // outcome_unknown and idle end the wait with no answer; any state other than these and
    // complete keeps the loop polling.
    if (fields[1] == "outcome_unknown" || fields[1] == "idle") return ErrMailboxUnknown;
    if (fields[1] == "complete") {
      // A length that is not a number counts as 0.
      const int length = kr4::ParseInt(fields[3]).value_or(0);
      // Lengths 1 to kMaxAnswer (32768) are accepted; 0, a negative value, an unparsable field or
      // an over-limit length all fail as unknown.
      if (length < 1 || static_cast<std::size_t>(length) > kMaxAnswer) {
        return base::Errorf("%w (response length %d)", ErrMailboxUnknown, length);
      }
      return static_cast<std::size_t>(length);
    }
    // The deadline is checked only after a status read, so even a zero timeout reads the status
    // once. Each sleep lasts at most 50 ms and never runs past the deadline.
    const Clock::TimePoint now = clock.Now();
    if (now >= deadline) return base::Errorf("%w (no answer within %v)", ErrMailboxUnknown, timeout);
    // A session closing meanwhile fails the next status read.
    (void)e_.sleepOpen(std::min<Clock::Duration>(kStatusEvery, deadline - now));
  }
}

// Asks for the answer from the byte offset reached so far, and each chunk is whatever size the
// panel returns. An empty or non-hex chunk fails, since the offset would never advance.
// Overshooting the announced length also fails.
base::Result<std::string> ModuleMailbox::readAnswer(std::size_t length) {
  std::string answer;
  while (answer.size() < length) {
    auto chunk = e_.send(base::Sprintf("GMBO%d", answer.size()), true);
    if (!chunk) return Unknown(chunk.error());
    auto bytes = base::text::DecodeHex(*chunk);
    if (!bytes || bytes->empty()) return Unknown("invalid mailbox response chunk");
    answer += *bytes;
    if (answer.size() > length) return Unknown("mailbox response longer than announced");
  }
  return answer;
}

// Compares and stores all three values in one withState call. emitDevice runs after it returns,
// outside the state mutex, and only on a change, so repeated identical reports send nothing.
void ModuleMailbox::SetModule(const std::string& id, const std::string& version, const std::string& bootId) {
  const bool changed = e_.withState([&](Engine::State& s) {
    if (s.dev.ModuleID == id && s.dev.ModuleVersion == version && s.dev.ModuleBootID == bootId) return false;
    s.dev.ModuleID = id;
    s.dev.ModuleVersion = version;
    s.dev.ModuleBootID = bootId;
    return true;
  });
  if (changed) e_.emitDevice();
}

}  // namespace session
