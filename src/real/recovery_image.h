// Writing a recovery image onto a boot drive.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace real {

// Writes image to `name` through a temporary file in the same folder
// (mode 0644, flushed to the device, then renamed), so a failed copy never
// leaves a partial image under the final name. A failure that shows the
// drive went away (the RP2040 restarted after taking the whole image)
// counts as success; other failures read "writing the recovery image
// failed: ...". A file that cannot be created is returned as it is.
base::Status WriteRecoveryImage(const std::string& name, std::string_view image);

}  // namespace real
