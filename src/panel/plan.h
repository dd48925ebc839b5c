// The update plan: what an install of the loaded combined package would do
// to each board, whether it may start, and by which route.
//
// Threads: pure functions; any thread. The controller's plan operations
// (Panel::Plan, Panel::planFor, Panel::moduleVersion) copy what they need
// under the controller's mutex and talk to the device without it.
#pragma once

#include <string>
#include <vector>

#include "core/firmware_target.h"

namespace panel {

// The stage list of a combined install: backup, panel, module, verify.
const std::vector<core::Stage>& systemStages();
// The stage list of a panel-only update, shown while no package is loaded:
// backup, transfer, restart, verify.
const std::vector<core::Stage>& legacyStages();

// One board's decision from its installed and offered versions.
core::BoardPlan boardPlan(const std::string& board, const std::string& installed, const std::string& offered,
                          bool reinstall);

// The module expectation of a remembered card: "not_fitted", "expected" or
// "unknown".
inline constexpr const char* kModuleNotFitted = "not_fitted";
inline constexpr const char* kModuleExpected = "expected";

}  // namespace panel
