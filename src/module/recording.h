// The module's debug recording paged out of the module into one record of
// the format "kr4-module-recording-v1", redacted. Runs on its caller's
// thread through the given caller; no state, no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "module/caller.h"

namespace module {

inline constexpr const char* kRecordingFormat = "kr4-module-recording-v1";
inline constexpr auto kExportCallTimeout = std::chrono::seconds(20);  // begin and every page
inline constexpr auto kExportEndTimeout = std::chrono::seconds(10);
inline constexpr std::int64_t kMaxRecordingItems = 1000;  // per kind
inline constexpr int kMaxExportPages = 64;                // per kind

// Begins an export, reads the events and then the summaries, and ends the
// export whatever happened after a valid begin. The record holds "format",
// "capture" (the module's description), "exported" (UTC, RFC 3339 with "Z"),
// "events" and "summaries"; members whose names mark a secret are removed.
base::Result<base::Json> ExportRecording(Caller& caller);

// Reads the pages of one kind ("events" or "summaries") of export `id` from
// offset 0 until the module says it is done; `expected` is the count the
// capture announced. Returns the items (an array, empty when none).
base::Result<base::Json> exportKind(Caller& caller, std::uint32_t id, const std::string& kind, std::int64_t expected);

}  // namespace module
