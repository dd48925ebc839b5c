// How every firmware install and recovery reports: progress events while it
// runs, one result record at its end, and the words a board's result begins
// with. Also the choices of a combined install. Plain records, no threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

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
  std::string Version;   // the panel firmware reported at the end; empty when unread
  std::string Message;
  std::string Snapshot;  // the settings backup file; empty when none was written
  bool SettingsDiffer = false;
  std::string SettingsCheck;
  std::optional<std::vector<std::string>> Differences;  // one line per differing setting
  bool BackupConsent = false;
  std::string PanelResult;
  std::string ModuleResult;

  friend bool operator==(const FlashResult&, const FlashResult&) = default;
};

// The choices of a combined install.
struct FlashOptions {
  bool WithoutBackup = false;
  bool ReinstallPanel = false;
  bool ReinstallModule = false;

  friend bool operator==(const FlashOptions&, const FlashOptions&) = default;
};

// The first words of a board's result.
enum class ResultWord { InstalledAndVerified, NotInstalled, Unknown, NotAttempted };

// "Installed and verified", "Not installed", "Unknown", "Not attempted".
std::string_view WordText(ResultWord w);
// The word followed by ": " and the detail; the word alone without one.
std::string BoardResult(ResultWord w, std::string_view detail = {});
// Whether a board's result says the board did not end as it should: it
// begins with "Not installed", "Unknown" or "Not attempted". A plan reason
// or "Not selected" is no failure.
bool ResultFails(std::string_view boardResult);
// The verdict of a combined install: neither board's result fails.
bool InstallOk(std::string_view panelResult, std::string_view moduleResult);

void to_json(base::Json& j, const FlashEvent& e);
void to_json(base::Json& j, const FlashResult& r);
void to_json(base::Json& j, const FlashOptions& o);
// Lenient: missing members are false; a member of another type is refused.
void from_json(const base::Json& j, FlashOptions& o);
// The same for the options the page sends, answering the refusal as an
// error naming the member instead of throwing.
base::Status FromPage(const base::Json& j, FlashOptions& o);

}  // namespace core
