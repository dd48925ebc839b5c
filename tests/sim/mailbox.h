// The simulated panel's mailbox to its Wi-Fi module, with the module behind
// it (sim/module_calls.h):
//   "MBGN<id>|<len>"   announces a request of 1 to 4096 bytes
//   "MBWR<off>|<HEX>"  one chunk of it, in order: upper-case hexadecimal, at
//                      most 56 digits
//   "MBGO<id>"         hands the whole request to the module, which answers
//                      at once
//   "GMBS"             "(<id>|<state>|0|<answer length>)"
//   "GMBO<off>"        the answer's bytes from `off`, `chunk` at a time, in
//                      upper-case hexadecimal
// Anything out of order or unreadable is refused with "!(bad argument)".
//
// A plain struct inside the panel's model, guarded by the panel's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/module_calls.h"

namespace sim {

struct Mailbox {
  // The request the mailbox holds.
  std::uint32_t id = 0;
  std::string state = "idle";  // "idle", "receiving", "running", then `outcome`
  std::size_t length = 0;      // announced by MBGN
  std::string request;         // received so far
  std::string answer;          // the module's answer, once handed over
  std::vector<std::string> requests;  // every request handed over (MBGO), in order

  // How it answers.
  int runningReads = 0;               // GMBS reads that still say "running" after MBGO
  std::string outcome = "complete";   // the state after those: "complete", "outcome_unknown", "idle", ...
  std::optional<std::string> lengthField;  // GMBS's length field in place of the answer's length
  std::size_t chunk = 64;             // answer bytes per GMBO
  std::optional<std::string> rawAnswer;  // answer bytes in place of the module's
  ModuleCalls module;                 // the Wi-Fi module behind the mailbox

  std::string Begin(const std::string& arg);
  std::string Write(const std::string& arg);
  std::string Dispatch(const std::string& arg);
  std::string Status();
  std::string Read(const std::string& arg);

 private:
  int running_ = 0;  // GMBS reads left that say "running"
};

}  // namespace sim
