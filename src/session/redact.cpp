#include "session/redact.h"

#include "base/format.h"
#include "base/utf8.h"

namespace session {

namespace {
constexpr std::size_t kLongReplyLogBytes = 400;
}

std::string redactCmd(std::string_view cmd) {
  if (cmd.starts_with("MBWR")) {
    std::size_t bar = cmd.find('|', 1);
    if (bar != std::string_view::npos) return std::string(cmd.substr(0, bar)) + "|…";
  }
  return std::string(cmd);
}

bool isTimeout(std::string_view errText) {
  return errText.find("no reply") != std::string_view::npos ||
         errText.find("incomplete reply") != std::string_view::npos;
}

std::string loggedReply(std::string_view cmd, std::string_view reply, bool longReq, bool parsedOk) {
  if (cmd.starts_with("GMBO") && parsedOk) return "(…)";
  if (longReq && cmd != "DEBG" && cmd != "MDBG" && reply.size() > kLongReplyLogBytes) {
    return std::string(base::utf8::CutBytes(reply, kLongReplyLogBytes)) +
           base::Sprintf("… (%d bytes)", reply.size());
  }
  return std::string(reply);
}

}  // namespace session
