/*
 * Maps each busy label to the lowercase text the user reads, for the status's "busy" field, error
 * texts and notices.
 */
#include "core/busy_label.h"

namespace core {

std::string_view BusyText(BusyLabel label) {
  switch (label) {
    case BusyLabel::None:
      return "";
    case BusyLabel::Connecting:
      return "connecting";
    case BusyLabel::Calibration:
      return "calibration";
    case BusyLabel::Reconnecting:
      return "reconnecting";
    case BusyLabel::FirmwareUpdate:
      return "firmware update";
    case BusyLabel::RestoringSettings:
      return "restoring settings";
    case BusyLabel::RecoveryInstall:
      return "recovery install";
    case BusyLabel::ModuleRecovery:
      return "module recovery";
    case BusyLabel::DownloadingInstaller:
      return "downloading Control Panel installer";
    case BusyLabel::ModuleMaintenance:
      return "maintenance on the WiFi controller";
  }
  // Reached only for a value outside the listed enumerators, which then reads as empty, the same
  // as None.
  return "";
}

}  // namespace core
