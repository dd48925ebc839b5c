// The Wi-Fi module's JSON operations as the simulated module answers them:
// an envelope {"operation": ..., "args": {...}} in, one answer object out.
// The answers do not depend on the way the call came, so the panel's mailbox
// (sim/mailbox.h) and the module's HTTP API can share them.
//
// A plain struct: whoever holds it guards it (the simulated panel keeps it
// under its mutex, inside its model).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace sim {

struct ModuleCalls {
  // Identity, as "state.read" reports it.
  std::string identity = "a4:cf:12:0b:3e:91";
  std::string version = "1.4.2";
  std::uint32_t bootId = 11;  // "module.restart" counts it up

  // The module's 27 settings, but for the two passwords, which "state.read"
  // never shows: "settings.set" changes them all, "ap_password.read" reveals
  // the direct-access one.
  base::Json settings = DefaultSettings();
  std::string password = "station-pass-1";
  std::string apPassword = "direct-pass-1";
  // The other state sections, by name (see State()).
  base::Json sections = DefaultSections();

  // The debug recording, paged `pageSize` items at a time by "debug.export".
  base::Json events = base::Json::array();
  base::Json summaries = base::Json::array();
  std::size_t pageSize = 16;
  std::uint32_t exportId = 0;  // of the open export; 0 when none is open
  std::uint32_t exports = 0;   // exports begun so far

  // Raw answer bytes in place of the module's own, by operation.
  std::map<std::string, std::string> answers;
  // Every call received: the operation ("" for a request that is not an
  // envelope) and its arguments.
  struct Call {
    std::string operation;
    base::Json args;
  };
  std::vector<Call> calls;

  // Runs before each call is answered, under the holder's lock (it must
  // not call the panel): a test changes the module's state mid-flow.
  std::function<void(const std::string& operation, ModuleCalls& module)> onCall;
  // Whether joining the station network needs a password ("settings.read").
  bool stationPasswordRequired = true;
  // Reported at the top of the state while an update or recovery runs.
  bool maintenance = false;

  // Answers one request's bytes.
  std::string Handle(std::string_view request);
  // The module's own answer to one operation.
  base::Json Answer(const std::string& operation, const base::Json& args);
  // The full state, or the named sections of it (the identity is always there).
  base::Json State(const base::Json& sections) const;

  // A refusal when a write's expected module or panel binding is not the
  // current one; null otherwise.
  base::Json CheckBinding(const base::Json& args) const;

  static base::Json DefaultSettings();
  static base::Json DefaultSections();
};

}  // namespace sim
