// The judgement of a combined install over Wi-Fi: the reinstall value sent
// with the upload, and each board's result from what it reports once it is
// back. Pure functions on values the install flow has read.
//
// Threads: none kept; any thread. No locks.
#pragma once

#include <optional>
#include <string>

#include "core/device_info.h"
#include "core/flash.h"

namespace panel {

// The upload's reinstall value: "true" for both boards, "kr4" for the
// panel alone, "esp" for the module alone, "" for neither.
std::string networkReinstall(const core::FlashOptions& options);

// The panel's result. version is the package's panel version, bootBefore
// the panel's boot id before the install ("" when unknown), kr4Result the
// module's word on the panel from the upload's answer.
std::string networkPanelVerdict(const core::DeviceInfo& after, const std::string& version,
                                const std::string& bootBefore, const std::string& kr4Result);

// What the module's result is judged from.
struct moduleEvidence {
  std::string version;         // the module version the device information reports after the install
  std::string offered;         // the package's module version
  std::string bootBefore;      // the module's boot id from its state before the upload; "" unknown
  std::string infoBoot;        // the module boot id of the device information after the install
  std::optional<std::string> readError;  // the state read after the install failed with this text
  std::string bootAfter;       // the boot id of that state read; "" unknown
  std::string bootResult;      // its update section's "boot_result"
  std::string slotBefore;      // the firmware slot before the upload; "" unknown
  std::string slotAfter;       // the slot of the state read after the install; "" unknown
  bool reinstall = false;      // the plan offered the version the module already ran
  std::string espResult;       // the module's word on itself from the upload's answer
};

// The module's result.
std::string networkModuleVerdict(const moduleEvidence& e);

}  // namespace panel
