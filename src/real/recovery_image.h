// Writing a recovery image onto a boot drive.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace real {

// Writes image to `name` itself (created or truncated, mode 0644, flushed
// to the device); a failed copy removes its partial image. A failure that
// shows the drive went away (the RP2040 restarted after taking the whole
// image) counts as success; other failures read "writing the recovery image
// failed: ...". A file that cannot be created is returned as it is.
base::Status WriteRecoveryImage(const std::string& name, std::string_view image);

}  // namespace real
