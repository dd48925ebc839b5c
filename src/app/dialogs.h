// The file dialogs the shell shows for saving and choosing files.
#pragma once

#include <string>

#include "base/result.h"

namespace app {

// An empty path without an error means the user cancelled.
class dialogs {
 public:
  virtual ~dialogs() = default;
  // A modal open-file dialog with one name filter.
  virtual base::Result<std::string> open(const std::string& title, const std::string& filterName,
                                         const std::string& pattern) = 0;
  // A modal save-file dialog that proposes a file name.
  virtual base::Result<std::string> save(const std::string& defaultName) = 0;
};

}  // namespace app
