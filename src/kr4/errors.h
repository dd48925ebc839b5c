// The panel's two error answers and their recognition.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace kr4 {

// The code table of device errors: code, message.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> errCodes{{
    {"100", "unknown command"},
    {"200", "firmware upload failed: checksum mismatch"},
    {"201", "firmware upload failed: file too short (transfer interrupted)"},
    {"202", "firmware upload failed: file too long"},
    {"300", "automatic calibration failed: current measurement failed"},
    {"400", "configuration backup could not be saved"},
    {"401", "configuration backup could not be read"},
}};

// The message of errCodes for code, or "" when the code is not listed.
std::string_view ErrCodeMessage(std::string_view code);

// A numbered error the panel answered. Text: the table's message + " (!" +
// Code + ")", or "device error !" + Code for an unlisted code.
class DeviceError : public base::ErrorNode {
 public:
  explicit DeviceError(std::string code);
  std::string Code;  // the digits as received
};

// The panel declined a command and gave a reason. Text: "device refused: " +
// Reason.
class Refused : public base::ErrorNode {
 public:
  explicit Refused(std::string reason);
  std::string Reason;
};

base::Error NewDeviceError(std::string code);
base::Error NewRefused(std::string reason);

// True when err is, or wraps, a DeviceError with exactly this code.
bool IsCode(const base::Error& err, std::string_view code);
// IsCode with "100": the firmware does not know the command.
bool IsUnknown(const base::Error& err);
// True when err is, or wraps, one of the panel's error answers: a
// DeviceError or a Refused (rather than, say, a malformed reply).
bool IsPanelError(const base::Error& err);
// True when err is, or wraps, a Refused whose reason, in lower case,
// contains "conflict".
bool IsConflict(const base::Error& err);

}  // namespace kr4
