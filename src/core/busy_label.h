// The busy label: which long operation holds the program's operation lock.
// A closed set; it becomes text only where it leaves the program (the
// status's "busy", error texts and notices).
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

enum class BusyLabel : std::uint8_t {
  None,  // idle
  Connecting,
  Calibration,
  Reconnecting,
  FirmwareUpdate,
  RestoringSettings,
  RecoveryInstall,
  ModuleRecovery,
  DownloadingInstaller,
  // The Wi-Fi module reports maintenance of its own; a device's status
  // carries it until the controller stamps its own label.
  ModuleMaintenance,
};

// The label as the user reads it ("firmware update"); empty for None.
std::string_view BusyText(BusyLabel label);

}  // namespace core
