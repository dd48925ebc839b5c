// What the session writes to its log for a command and a reply.
#pragma once

#include <string>
#include <string_view>

namespace session {

// A mailbox write is logged without its payload: "MBWR7|…".
std::string redactCmd(std::string_view cmd);

// Missed replies ("no reply", "incomplete reply") count towards the loss
// rule one by one; any other link error ends the session at once.
bool isTimeout(std::string_view errText);

// The text of a reply as logged: a parsed mailbox read shows "(…)"; a long
// reply other than the diagnostic dumps is cut after 400 bytes, on a
// character boundary, followed by "… (<n> bytes)".
std::string loggedReply(std::string_view cmd, std::string_view reply, bool longReq, bool parsedOk);

}  // namespace session
