/*
 * Shapes what the session logs for commands and replies, and sorts commands and error texts by
 * prefix, substring or error type.
 */
#include "session/redact.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "kr4/errors.h"

namespace session {

namespace {
constexpr std::size_t kLongReplyLogBytes = 400;

bool ThreeDigits(std::string_view code) {
  return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

std::string redactCmd(std::string_view cmd) {
  if (cmd.starts_with("MBWR")) {
    // The payload after the first bar is dropped, e.g. "MBWR7|abc" becomes "MBWR7|…"; with no bar
    // the command is logged whole.
    std::size_t bar = cmd.find('|', 1);
    if (bar != std::string_view::npos) return std::string(cmd.substr(0, bar)) + "|…";
  }
  return std::string(cmd);
}

bool isTimeout(std::string_view errText) {
  return errText.find("no reply") != std::string_view::npos ||
         errText.find("incomplete reply") != std::string_view::npos;
}

bool isStoringCommand(std::string_view cmd) {
  if (!cmd.starts_with("S")) return false;
  // A command shorter than four characters is compared whole, so a bare "S" counts as storing.
  std::string_view code = cmd.substr(0, 4);
  return code != "STOP" && code != "SMOV" && code != "SLON";
}

bool isMailboxRead(std::string_view cmd) { return cmd.starts_with("GMBO"); }

base::Error mailboxError(const base::Error& parseErr) {
  if (base::As<kr4::Refused>(parseErr) != nullptr) return parseErr;
  // A device error stays only with a code of exactly three ASCII digits; any other code gets the
  // generic error.
  if (const auto* d = base::As<kr4::DeviceError>(parseErr); d != nullptr && ThreeDigits(d->Code)) return parseErr;
  return base::Error("malformed reply (…)");
}

std::string loggedReply(std::string_view cmd, std::string_view reply, bool longReq) {
  if (isMailboxRead(cmd)) return "(…)";
  // The whole command is compared to DEBG and MDBG; a reply of exactly 400 bytes is still logged
  // in full.
  if (longReq && cmd != "DEBG" && cmd != "MDBG" && reply.size() > kLongReplyLogBytes) {
    return std::string(base::utf8::CutBytes(reply, kLongReplyLogBytes)) +
           base::Sprintf("… (%d bytes)", reply.size());
  }
  return std::string(reply);
}

}  // namespace session
