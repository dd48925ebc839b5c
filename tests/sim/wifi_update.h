// The simulated Wi-Fi module's firmware upload: POST "/api/update" with a
// component envelope.
//
// Installed on a WifiModule, it checks the token, the format header against
// the envelope's magic, the selection byte and the envelope's length from
// the sizes its manifest states; then installs the panel image into the
// simulated panel (its version, a new panel boot id) and the module image
// into the module (version, boot id and token, a flipped firmware slot and
// the boot result of its "update" state section), answers
// {"ok": true, "update": {"kr4_result", "esp_result"}} and goes offline
// while both restart.
//
// Tests plan the next uploads with the faults a real install can show: an
// upload that never answers though the install happens, one board left
// as it was, no restart, other versions, an unchanged slot, a malformed
// module boot id, a panel back without a boot id, another panel or module
// answering afterwards, a module that never comes back, a module that takes
// the image in slowly and answers no state read meanwhile.
//
// Threads: the handler runs on the server's threads under the module's
// mutex; the test's calls take the table's own mutex. Lock order: the
// module's mutex, then the table's.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "sim/wifi_module.h"

namespace sim {

struct UploadPlan {
  bool answer = true;          // false: held unanswered on the clock (the install still happens, no offline time)
  bool installPanel = true;    // false: the panel keeps its firmware and boot id
  bool installModule = true;   // false: the module keeps its firmware and boot id
  bool restart = true;         // false: the boards take the versions but keep their boot ids
  std::string panelVersion;    // the panel runs this afterwards; "": the envelope's
  std::string moduleVersion;   // the module runs this afterwards; "": the envelope's
  bool flipSlot = true;        // false: the module reports the slot it had
  std::optional<base::Json> stateBootId;  // "state.read" reports this boot id afterwards
  bool panelBootId = true;     // false: the panel comes back without a boot id
  std::string bootResult = "Installed version running";
  std::string otherSerial;     // another panel answers afterwards
  std::string otherModule;     // another module identity afterwards
  bool panelBack = true;       // false: the module comes back without the panel (it reports no panel serial)
  base::Clock::Duration down = std::chrono::seconds(7);  // offline time; Duration::max(): never back
  std::string kr4Result = "Installed 2.1.0";
  std::string espResult = "Installed; restarting";
  // The image takes this long to go in (on the clock) before the module
  // answers; it answers no state read meanwhile.
  base::Clock::Duration receiving{0};
};

// One upload the module received and accepted.
struct SimUpload {
  std::string format;     // X-KR4-Format
  std::string reinstall;  // X-KR4-Reinstall
  bool hasReinstall = false;
  int selection = 0;
  std::size_t size = 0;
  std::string panelVersion;   // the manifest's panel version
  std::string moduleVersion;  // the manifest's module version
};

class ModuleUpload {
 public:
  // clock times the offline periods and the answers that wait; it must
  // outlive the module.
  ModuleUpload(WifiModule& module, base::Clock& clock);
  // Stops the module first: no handler runs into a table that is gone.
  ~ModuleUpload();
  ModuleUpload(const ModuleUpload&) = delete;
  ModuleUpload& operator=(const ModuleUpload&) = delete;

  void Plan(UploadPlan plan);          // queued: the next upload takes it
  std::vector<SimUpload> Uploads() const;
  int Refused() const;                 // uploads answered with an error

 private:
  HttpReply post(const HttpRequest& req, Model& panel, ModuleState& module);

  WifiModule& module_;
  base::Clock& clock_;
  mutable std::mutex mu_;
  std::deque<UploadPlan> plans_;
  std::vector<SimUpload> uploads_;
  int refused_ = 0;
};

}  // namespace sim
