// Operation jobs of the Wi-Fi module: the errors a job ends with, the
// request id every job carries, and the text helpers for what a job says.
// Client::Operation (client.h) runs one job.
//
// Threads: pure values and functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "wifi/state.h"

namespace wifi {

// The outcome of an operation cannot be established (the module restarted,
// replaced the job, stopped answering, or the time ran out). Wrapped forms
// are this text, a blank and a detail in parentheses.
inline const base::Error ErrOutcomeUnknown{
    "the result of the operation is unknown — check the panel before trying again"};

// A job that ended "Failed" or "Superseded"; the text is the job's error
// without surrounding white space, or its state when that is empty, and for
// "Superseded" follows "superseded by a newer panel action: ".
class OpError : public base::ErrorNode {
 public:
  explicit OpError(Job job);
  Job job;
  static base::Error Make(const Job& job);
};

// "cp-" and 16 lower-case hexadecimal digits from 8 random bytes of the
// system's cryptographically strong source; new for every call.
std::string requestID();

// A text from the module as one harmless log line: every control
// character, line break and tab becomes a blank.
std::string LogSafe(std::string_view text);

// The members of an operation request as a log line shows them: " key=value"
// for every member but "operation" and "request_id", in order; texts as
// they are (cleaned like LogSafe), numbers in decimal, booleans as true or
// false. A member whose name marks a secret, or the "value" of a request
// whose "key" names one, is left out.
std::string describe(const base::Json& members);

// The job's output without the lines that begin with "[" and end with "]",
// each kept line followed by "\n", then trailing "\n" removed.
std::string output(const Job& job);

}  // namespace wifi
