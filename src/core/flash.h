// How every firmware install and recovery reports: progress events while it
// runs and one result record at its end. Plain records, no threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace core {

// One progress report, pushed to the page as the event "flash".
struct FlashEvent {
  std::string Stage;  // a stage id of the running operation's list
  std::string State;  // "active", "ok" or "fail"
  int Percent = -1;   // 0 to 100 for a transfer; -1 when none
  std::string Message;

  friend bool operator==(const FlashEvent&, const FlashEvent&) = default;
};

// The outcome of an install or recovery.
struct FlashResult {
  bool Ok = false;
  std::string Version;
  std::string Message;
  std::string Snapshot;  // the backup file written before the install; empty when none
  bool SettingsDiffer = false;
  std::string SettingsCheck;
  std::optional<std::vector<std::string>> Differences;
  bool BackupConsent = false;
  std::string PanelResult;
  std::string ModuleResult;

  friend bool operator==(const FlashResult&, const FlashResult&) = default;
};

void to_json(base::Json& j, const FlashEvent& e);
void to_json(base::Json& j, const FlashResult& r);

}  // namespace core
