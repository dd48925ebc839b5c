// The program order of versions: whether a release in the online catalogue
// is newer than the one at hand.
#pragma once

#include <string_view>

namespace panel {

// True when candidate is newer than current.
bool NewerVersion(std::string_view candidate, std::string_view current);

}  // namespace panel
