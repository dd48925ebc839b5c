// Opens a folder in the desktop's file manager.
#pragma once

#include <string>

#include "base/result.h"

namespace app {

// Starts "xdg-open" with the folder as its one argument and does not wait
// for it; the error is that of starting the process.
base::Status openFolder(const std::string& path);

}  // namespace app
