#include "transport/serial.h"

#include <thread>
#include <utility>

#include "base/format.h"
#include "transport/complete.h"

namespace transport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 115200;
constexpr int kTouchBaud = 1200;
// After opening, before the first drain.
constexpr std::chrono::milliseconds kSettle{80};
// The 1200-baud touch waits this long after opening and again after dropping DTR.
constexpr std::chrono::milliseconds kTouchWait{100};
// A reply is collected in reads that wait up to 20 ms for up to 1024 bytes.
constexpr std::chrono::milliseconds kReadSlice{20};
constexpr std::size_t kReadBytes = 1024;
// More than this without a complete reply is a runaway stream.
constexpr std::size_t kMaxReply = 262144;
// Upload data goes out in 256-byte writes; progress is reported every 16384 bytes and at the end.
constexpr std::size_t kUploadPiece = 256;
constexpr std::size_t kProgressEvery = 16384;

constexpr char kReady[] = "(READY)";

// Error texts never carry a Wi-Fi module payload, which can hold passwords: a mailbox write is named by its
// four letters only, and what the mailbox answers is never quoted.
std::string LabelOf(const std::string& cmd) { return cmd.starts_with("MBWR") ? std::string("MBWR") : cmd; }
bool MayQuoteReply(const std::string& cmd) { return !cmd.starts_with("GMBO"); }

// The four letters of a command, or of a header such as "[UFRM1024|<md5>]".
std::string CodeOf(std::string_view text) {
  if (text.starts_with("[")) text.remove_prefix(1);
  return std::string(text.substr(0, 4));
}

}  // namespace

base::Status Serial::usable() const {
  if (!tty_.IsOpen()) return base::Errorf("%s: the port is closed", tty_.name());
  return base::Ok();
}

base::Result<std::string> Serial::collect(std::chrono::nanoseconds timeout, bool isLong, const std::string& label,
                                          bool quotable) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string text;
  while (Clock::now() < deadline) {
    auto n = tty_.Read(kReadSlice, kReadBytes, text);
    if (!n) return n.error();
    if (*n == 0) continue;
    if (auto reply = Complete(text, isLong)) return std::move(*reply);
    if (text.size() > kMaxReply) return base::Errorf("reply to [%s] too long", label);
  }
  if (!text.empty() && !isLong) {
    if (!quotable) return base::Errorf("incomplete reply to [%s]", label);
    return base::Errorf("incomplete reply to [%s]: %s", label, base::QuoteExcerpt(text));
  }
  return base::Errorf("no reply to [%s] within %v", label, timeout);
}

base::Result<std::string> Serial::Exchange(const Request& request) {
  if (auto st = usable(); !st) return st.error();
  tty_.Drain();
  // The brackets are the whole framing: no line end, no sequence number.
  if (auto st = tty_.Write("[" + request.Cmd + "]"); !st) return st.error();
  if (request.NoReply) return std::string();
  return collect(request.Timeout, request.Long, LabelOf(request.Cmd), MayQuoteReply(request.Cmd));
}

base::Result<std::string> Serial::Upload(const std::string& header, std::string_view data, const Progress& progress,
                                         std::chrono::nanoseconds timeout) {
  if (auto st = usable(); !st) return st.error();
  tty_.Drain();
  if (auto st = tty_.Write(header); !st) return st.error();
  const std::size_t total = data.size();
  for (std::size_t offset = 0; offset < total; offset += kUploadPiece) {
    const std::string_view piece = data.substr(offset, kUploadPiece);
    if (auto st = tty_.Write(piece); !st) return base::Errorf("write failed at byte %d: %v", offset, st.error());
    const std::size_t done = offset + piece.size();
    if (progress && (offset % kProgressEvery == 0 || done == total)) {
      progress(static_cast<int>(done), static_cast<int>(total));
    }
  }
  return collect(timeout, false, CodeOf(header), true);
}

BulkResult Serial::Bulk(const std::string& command, std::string_view block, std::chrono::nanoseconds timeout) {
  BulkResult result;
  if (auto st = usable(); !st) {
    result.status = st;
    return result;
  }
  tty_.Drain();
  if (auto st = tty_.Write("[" + command + "]"); !st) {
    result.status = st;
    return result;
  }
  const std::string label = CodeOf(command);
  const bool quotable = MayQuoteReply(command);
  auto first = collect(timeout, false, label, quotable);
  if (!first) {
    result.status = first.error();
    return result;
  }
  result.first = std::move(*first);
  // Anything but "(READY)" (a refusal such as "!(busy)") ends the transfer before the block; the caller judges it.
  if (result.first != kReady) return result;
  std::size_t written = 0;
  if (auto st = tty_.Write(block, &written); !st) {
    result.status = base::Errorf("bulk write failed at byte %d: %v", written, st.error());
    return result;
  }
  auto second = collect(timeout, false, label, quotable);
  if (!second) {
    result.status = second.error();
  } else {
    result.second = std::move(*second);
  }
  return result;
}

base::Status Serial::Close() { return tty_.Close(); }

base::Result<std::unique_ptr<Serial>> OpenSerial(const std::string& name) {
  auto tty = Tty::Open(name, kBaud);
  if (!tty) {
    if (base::Is(tty.error(), ErrPortBusy)) return base::Errorf("cannot open %s: %w", name, tty.error());
    return base::Errorf("cannot open %s: %v", name, tty.error());
  }
  std::this_thread::sleep_for(kSettle);
  tty->Drain();
  return std::make_unique<Serial>(std::move(*tty));
}

base::Status Touch1200(const std::string& name) {
  auto tty = Tty::Open(name, kTouchBaud);
  if (!tty) return base::Errorf("cannot open %s: %v", name, tty.error());
  // The panel restarts into its boot drive when a 1200-baud connection drops DTR. Nothing here can fail the
  // touch: a port without modem lines simply sees the speed and the close.
  std::this_thread::sleep_for(kTouchWait);
  tty->SetDTR(false);
  std::this_thread::sleep_for(kTouchWait);
  (void)tty->Close();
  return base::Ok();
}

}  // namespace transport
