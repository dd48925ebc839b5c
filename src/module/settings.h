// The Wi-Fi module's settings: the rules a change must keep before it is
// sent, and the typed copy kept in the system configuration file (never the
// Wi-Fi passwords). Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/result.h"

namespace module {

// Checks a settings change (an object of setting name to value). Members are
// checked in their order; the first failure is returned. An empty or missing
// change gives "nothing to change".
base::Status CheckSettings(const base::Json& change);

// The typed copy of the module's settings (an object as its state reports
// them): the texts, the switches and the whole numbers of the fixed lists in
// their order, then "air_slot_brightness", and nothing else. Errors:
// "module settings unavailable", "missing or invalid module setting: %s",
// "invalid slot brightness table".
base::Result<base::Json> ModuleConfig(const base::Json& settings);

// A JSON number without a fractional part (30 and 30.0), as a 64-bit number;
// none for anything else or out of that range.
std::optional<std::int64_t> WholeNumber(const base::Json& v);

}  // namespace module
