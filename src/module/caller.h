// The Wi-Fi module's JSON operations, as the rest of the program calls them:
// one interface for every way to the module (its HTTP API, or the panel's
// USB mailbox), and the mailbox's envelope over a carrier function.
//
// Threads: a call runs on its caller's thread and blocks until the carrier
// answers; nothing here keeps state between calls. No locks of its own (over
// USB the carrier serialises the calls of the whole process).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace module {

// What a module operation gives: the answer object (null when there is none)
// and the error (Ok when there is none). A refused operation has both, so a
// caller can still read further members of the refusal.
struct Reply {
  base::Json answer;  // an object, or null
  base::Status error;

  bool ok() const { return error.has_value(); }
};

// Anything that can run one module operation.
class Caller {
 public:
  virtual ~Caller() = default;
  // `args` is an object, or null for none; `timeout` bounds the wait for the
  // module's answer.
  virtual Reply ModuleCall(const std::string& operation, const base::Json& args, std::chrono::nanoseconds timeout) = 0;
};

// A caller over a carrier that takes the request's bytes to the module and
// brings back its answer's bytes (the panel's USB mailbox).
class Mailbox : public Caller {
 public:
  using Carrier = std::function<base::Result<std::string>(const std::string& request, std::chrono::nanoseconds timeout)>;

  explicit Mailbox(Carrier carrier) : carrier_(std::move(carrier)) {}

  // Sends the envelope of the operation; the carrier's error comes back as
  // it is, with no answer; otherwise the answer is checked by Decode.
  Reply ModuleCall(const std::string& operation, const base::Json& args, std::chrono::nanoseconds timeout) override;

 private:
  Carrier carrier_;
};

}  // namespace module
