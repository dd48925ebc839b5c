// Any command and reply through the log redaction: a mailbox write's payload
// and a mailbox read's reply never reach the log, and a shortened long reply
// keeps to its limit on a character boundary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "session/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool longReq = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The command is everything before the first NUL, the reply everything after.
  std::size_t nul = rest.find('\0');
  std::string_view cmd = rest.substr(0, nul);
  std::string_view reply = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  const std::string shown = session::redactCmd(cmd);
  if (cmd.starts_with("MBWR")) {
    std::size_t bar = cmd.find('|', 1);
    if (bar != std::string_view::npos && shown != std::string(cmd.substr(0, bar)) + "|…") std::abort();
  }

  const std::string logged = session::loggedReply(cmd, reply, longReq);
  if (session::isMailboxRead(cmd)) {
    if (logged != "(…)") std::abort();
  } else if (logged != reply) {
    // Only a long reply is shortened: its first 400 bytes at most, whole
    // characters, then "… (<n> bytes)".
    if (!longReq || reply.size() <= 400) std::abort();
    const std::string suffix = "… (" + std::to_string(reply.size()) + " bytes)";
    if (!logged.ends_with(suffix)) std::abort();
    std::string_view head = std::string_view(logged).substr(0, logged.size() - suffix.size());
    if (head.size() > 400 || !reply.starts_with(head)) std::abort();
    if (base::utf8::Valid(reply) && !base::utf8::Valid(head)) std::abort();
  }
  (void)session::isTimeout(reply);
  (void)session::isStoringCommand(cmd);
  return 0;
}
