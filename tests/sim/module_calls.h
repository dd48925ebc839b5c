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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace sim {

struct BulkChannel;

// The module's firmware update: what it offers, how it behaves (each
// scripted fault one member), and the update under way.
struct ModuleUpdate {
  // The "update" section of the state.
  bool bulkSupported = true;
  bool componentStream = true;
  bool signedStream = true;     // "signed_component_stream"
  bool signedRequired = false;  // "signed_updates_required"
  std::string slot = "ota_0";   // flips to the other slot with each install
  std::string bootResult;       // "" is not reported

  // Scripted behaviour.
  int validatingReads = 1;           // "update.status" reads that say active before it is validated
  bool validatesForever = false;     // never leaves the active validation
  std::string validationError;       // validation fails with this text
  std::optional<std::string> ownEnd;  // validation ends the update itself: this "esp_result", then restarts
  int returnReads = 2;               // "GACC" reads while the module restarts (mode NONE)
  bool reconnects = true;            // false: the panel never sees the module again
  bool sameBootId = false;           // the restart keeps the boot id
  std::string identityAfter;         // another identity after the restart
  std::string versionAfter;          // another version than the envelope's after the restart
  bool keepsSlot = false;            // the restart runs from the same slot
  std::optional<base::Json> bootIdAfter;  // "boot_id" reported after the restart (3.5, -1, ...)
  std::string bootResultAfter = "Installed version running";

  // The update under way.
  std::uint32_t session = 0;   // the open update session; 0 when none
  std::uint32_t sessions = 40;  // numbers given so far (the next is one more)
  std::string phase = "idle";
  bool active = false;
  std::string error;
  std::string espResult;
  std::size_t size = 0;
  std::string format;
  bool reinstall = false;
  std::string image;        // the envelope received by the last finish
  std::string nextVersion;  // what the received envelope installs
  int validating = 0;       // reads left before it is validated
  int restartIn = -1;       // GACC reads until the module is back; -1 when it is not restarting
  int restarts = 0;
  int accessorySession = 1;  // the "session" the panel reports for the module
};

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

  // The firmware update (update.begin ... update.commit) and the "update"
  // state section. While a mailbox request is handed over, `bulk` is the
  // panel's bulk channel, which an update session binds and the finish
  // reads; null otherwise.
  ModuleUpdate update;
  BulkChannel* bulk = nullptr;
  std::optional<base::Json> bootIdJson;  // "boot_id" as reported, in place of bootId

  // The panel's "GACC" value for the module from the panel's own `fitted`
  // value, with the module's session added unless it names one; a restart
  // under way moves on by one read (see ModuleUpdate::returnReads), answers
  // "mode=NONE" meanwhile and ends in Restart().
  std::string Accessory(const std::string& fitted);
  // The module starts the installed firmware.
  void Restart();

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
  // The update operations ("update.begin", ...).
  base::Json UpdateAnswer(const std::string& operation, const base::Json& args);
  // The full state, or the named sections of it (the identity is always there).
  base::Json State(const base::Json& sections) const;

  // A refusal when a write's expected module or panel binding is not the
  // current one; null otherwise.
  base::Json CheckBinding(const base::Json& args) const;

  static base::Json DefaultSettings();
  static base::Json DefaultSections();
};

}  // namespace sim
