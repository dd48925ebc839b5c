// What the session writes to its log and its errors for a command and a
// reply: no mailbox payload ever, and long replies shortened.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace session {

// A mailbox write is logged without its payload: "MBWR7|…".
std::string redactCmd(std::string_view cmd);

// Missed replies ("no reply", "incomplete reply") count towards the loss
// rule one by one; any other link error ends the session at once.
bool isTimeout(std::string_view errText);

// Commands that make the panel store something: those beginning "S" other
// than STOP, SMOV and SLON. A restart waits for the last one.
bool isStoringCommand(std::string_view cmd);

// A mailbox read ("GMBO..."), whose reply carries the module's answer.
bool isMailboxRead(std::string_view cmd);

// The error of a mailbox read whose reply did not parse: a refusal and a
// three-digit device error stay as they are; anything else becomes
// "malformed reply (…)", without the reply.
base::Error mailboxError(const base::Error& parseErr);

// The text of a reply as logged: a mailbox read shows "(…)", parsed or not;
// a long reply other than the diagnostic dumps (DEBG, MDBG) is cut after 400
// bytes, on a character boundary, followed by "… (<n> bytes)".
std::string loggedReply(std::string_view cmd, std::string_view reply, bool longReq);

}  // namespace session
