// The process-wide user agent that the network search sends.
#pragma once

#include <string>

namespace real {

inline constexpr const char* kDefaultUserAgent = "VJK-KR4-ControlPanel";

std::string UserAgent();
// Set once by the shell at start, before the backend is used.
void SetUserAgent(std::string ua);

}  // namespace real
