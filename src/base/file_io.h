// Small helpers over file descriptors.
#pragma once

#include <string_view>

namespace base {

// Writes every byte, retrying short writes and interruptions; answers 0 or
// the errno of the failure (EIO for a write that takes nothing).
int WriteAll(int fd, std::string_view bytes);

}  // namespace base
