// The records a Wi-Fi module answers with, and their decoding.
//
// Members are matched without regard to case, unknown members are ignored,
// an absent member or a null keeps the zero value (or none, for the members
// that may be null). A member of the wrong JSON type fails the whole
// decoding with a text that names it. No threads, no locks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wifi {

// The ownership epoch of the panel's control: -1 for null, else 0 to
// 4294967295.
using Gen = std::int64_t;

struct PresetEntry {
  std::int64_t Slot = 0;
  bool Active = false;
  std::string Name;
  std::int64_t Value = 0;
};

// GET "/api/v2/presets".
struct Presets {
  bool Available = false;
  std::uint32_t Revision = 0;
  std::vector<PresetEntry> Entries;
};

struct SchemaField {
  std::string Key;
  std::vector<std::string> Get;
  std::int64_t Min = 0;
  std::int64_t Max = 0;
};

// GET "/api/v2/schema"; only Version is used.
struct Schema {
  std::int64_t Version = 0;
  std::int64_t BrightnessMin = 0;
  std::int64_t BrightnessMax = 0;
  bool CalibrationCancellable = false;
  std::vector<std::string> Queries;
  std::vector<SchemaField> Fields;
};

// The panel as the module sees it.
struct PanelState {
  bool Healthy = false;
  bool Pending = false;
  bool Ready = false;
  std::string Serial;
  Gen OwnershipEpoch = 0;
  std::optional<std::uint32_t> BootID;  // none: unknown
  std::int64_t CommandID = 0;
  std::string LastCommand;
  std::string LastResult;
  double AgeMs = 0;
  bool MotorAvailable = false;
  bool LightAvailable = false;
  bool Controllable = false;
  std::string CoverState;
  std::int64_t MotionDirection = 0;
  std::string Operation;
  std::int64_t Moving = 0;
  std::int64_t Position = 0;
  std::int64_t Endpoint = 0;
  std::int64_t Cover = 0;
  std::int64_t Light = 0;
  std::int64_t Brightness = 0;
  std::int64_t SelectedBrightness = 0;
  std::int64_t Product = 0;
  std::int64_t Heater = 0;
  bool HeaterAvailable = false;
  std::optional<double> Temperature;  // none: no reading
  std::string Identity;               // "(board=...,version=...)"
  std::string Status;                 // "(...)"
  std::string Action;
  std::string LastError;
  double SampleMs = 0;
};

struct ModuleSettings {
  std::string Name;
  std::string Hostname;
  bool Alpaca = false;
};

struct NetworkState {
  bool Connected = false;
  std::string IP;
  std::string SSID;
};

// One operation job of the module: the acceptance answer of POST
// "/api/v2/operations" and the answer of GET "/api/v2/operations" (the
// module's current job). Id 0 means no job.
struct Job {
  std::uint32_t ID = 0;
  std::uint32_t BootID = 0;
  std::string RequestID;
  std::string State;
  std::string Operation;
  std::string Error;
  std::string Output;
  std::map<std::string, std::string> Values;

  // "Failed", "Succeeded", "Superseded" and "OutcomeUnknown" (exact case)
  // end a job; any other state means it still runs.
  bool Terminal() const;
};

// GET "/api/state".
struct State {
  bool OK = false;
  std::string Token;
  std::string Version;
  std::string Product;
  std::string Identity;
  std::uint32_t BootID = 0;
  bool Maintenance = false;
  ModuleSettings Settings;
  NetworkState Network;
  PanelState Panel;
  std::optional<Presets> PresetRecord;  // "presets"; not read from the state
};

// Each ":nan" outside JSON strings becomes ":null", so a not-a-number the
// module writes bare decodes as null; text inside strings stays as it is.
std::string RewriteNaN(std::string_view body);

// Decoding of the answer texts (after RewriteNaN). The error texts name the
// member at fault; the callers put them into their own messages.
base::Result<State> DecodeState(std::string_view text);
base::Result<Schema> DecodeSchema(std::string_view text);
base::Result<Presets> DecodePresets(std::string_view text);
base::Result<Job> DecodeJob(std::string_view text);

}  // namespace wifi
