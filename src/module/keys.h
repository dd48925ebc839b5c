// The fixed key sets of the Wi-Fi module: the operations the page may run
// directly, the settings a change may name, and the groups of settings by
// their kind. Built once; read-only afterwards, so any thread may read them.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace module {

// Operations the page may run directly on the module.
extern const std::set<std::string> moduleOps;

// The 27 module settings a settings change may name.
extern const std::set<std::string> moduleSettingKeys;

// Settings filled by selecting an ASIAIR; a change may only clear them.
extern const std::set<std::string> asiairDiscoveredKeys;

// The configuration copy's lists, in their fixed order: texts, switches,
// whole numbers (the slot table follows them).
extern const std::vector<std::string> moduleStringKeys;
extern const std::vector<std::string> moduleBoolKeys;
extern const std::vector<std::string> moduleIntKeys;

}  // namespace module
