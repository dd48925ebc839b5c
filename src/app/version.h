// The program's name and version as the window and the network see them.
#pragma once

#include <string>

namespace app {

inline constexpr const char* kVersion = "2.0.0";
inline constexpr const char* kProgramName = "KR4 Control Panel";

// "VJK-KR4-ControlPanel/" + the version.
inline std::string UserAgent() { return std::string("VJK-KR4-ControlPanel/") + kVersion; }

}  // namespace app
