/*
 * Builds the panel's two error kinds and recognises them inside a base::Error. DeviceError takes
 * its text from a lookup in the errCodes table, Refused takes its text from the reason, and the
 * Is* checks use base::As to find either node in err.
 */
#include "kr4/errors.h"

#include "kr4/text.h"

namespace kr4 {
namespace {

// Example: code "200" gives "firmware upload failed: checksum mismatch (!200)", while code "999",
// which is not in the table, gives "device error !999".
std::string DeviceErrorText(const std::string& code) {
  std::string_view msg = ErrCodeMessage(code);
  if (msg.empty()) return "device error !" + code;
  return std::string(msg) + " (!" + code + ")";
}

}  // namespace

std::string_view ErrCodeMessage(std::string_view code) {
  for (const auto& [c, msg] : errCodes) {
    if (c == code) return msg;
  }
  return {};
}

DeviceError::DeviceError(std::string code) : base::ErrorNode(DeviceErrorText(code)), Code(std::move(code)) {}

Refused::Refused(std::string reason) : base::ErrorNode("device refused: " + reason), Reason(std::move(reason)) {}

base::Error NewDeviceError(std::string code) { return base::Error::Make<DeviceError>(std::move(code)); }

base::Error NewRefused(std::string reason) { return base::Error::Make<Refused>(std::move(reason)); }

bool IsCode(const base::Error& err, std::string_view code) {
  const DeviceError* d = base::As<DeviceError>(err);
  return d != nullptr && d->Code == code;
}

bool IsUnknown(const base::Error& err) { return IsCode(err, "100"); }

bool IsPanelError(const base::Error& err) {
  return base::As<DeviceError>(err) != nullptr || base::As<Refused>(err) != nullptr;
}

bool IsConflict(const base::Error& err) {
  const Refused* r = base::As<Refused>(err);
  // The reason is lowered first, so "Conflict" and "CONFLICT" both match.
  return r != nullptr && text::ToLower(r->Reason).find("conflict") != std::string::npos;
}

}  // namespace kr4
