// What an install of the loaded firmware package would do: the stage list
// the page shows, one decision per board, and the sentence that keeps the
// install from starting. Plain records, no threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace core {

// One step of an install as the page lists it; id is what the progress
// events name in their stage.
struct Stage {
  std::string ID;
  std::string Label;

  friend bool operator==(const Stage&, const Stage&) = default;
};

// The decision for one board ("panel" or "module").
struct BoardPlan {
  std::string Board;
  std::string Installed;  // empty when unknown
  std::string Offered;
  // "install", "skip", "keep_newer", "unknown"; for the module also
  // "not_fitted", "later", "unavailable", "none".
  std::string Action;
  std::string Reason;
  bool Selected = false;
  bool CanReinstall = false;

  friend bool operator==(const BoardPlan&, const BoardPlan&) = default;
};

struct FirmwareTarget {
  std::string Current;
  std::string Available;
  std::vector<Stage> Stages;
  std::string Blocked;  // empty when the install may start
  std::optional<std::vector<std::string>> Notes;  // null in a combined plan
  bool System = false;
  BoardPlan Panel;
  BoardPlan Module;
  std::string Route;  // "usb" or "wifi"; empty with nothing connected

  friend bool operator==(const FirmwareTarget&, const FirmwareTarget&) = default;
};

void to_json(base::Json& j, const Stage& s);
void to_json(base::Json& j, const BoardPlan& b);
void to_json(base::Json& j, const FirmwareTarget& t);

}  // namespace core
