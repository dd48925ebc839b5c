// Scripted replies and faults of the simulated panel, keyed by a command code or an exact command.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>

#include "sim/fault.h"

namespace sim {

// A key matches a command when it is the whole command text, or when it is the command's
// four-letter code ("STRG" matches "STRG270").
bool Matches(const std::string& key, const std::string& command);

// What the script says about one command.
struct Plan {
  std::optional<std::string> reply;  // a scripted reply, in place of the model's
  std::optional<Fault> fault;
};

// Not thread-safe: the panel guards it with its mutex.
class Script {
 public:
  void Answer(const std::string& key, std::string reply, int times);  // times < 0: always
  void Inject(const std::string& key, Fault fault, int times);        // queued behind earlier faults
  void Clear(const std::string& key);                                 // drops replies and faults

  // The plan for one received command; uses up one of the `times` of what it returns. An entry for
  // the exact command comes before one for its code.
  Plan Take(const std::string& command);

 private:
  struct Reply {
    std::string text;
    int times;
  };
  struct Faults {
    Fault fault;
    int times;
  };
  std::map<std::string, Reply> replies_;
  std::map<std::string, std::deque<Faults>> faults_;
};

}  // namespace sim
