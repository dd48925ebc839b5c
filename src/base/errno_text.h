// Texts of system errors in the program's style: lower case, as in
// "open /dev/ttyACM0: permission denied".
#pragma once

#include <string>

namespace base {

// strerror(err) with its first letter in lower case.
std::string ErrnoText(int err);

}  // namespace base
