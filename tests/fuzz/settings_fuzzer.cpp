// Any bytes as a settings file's values or a settings record from the page:
// reading, planning, verifying and describing them must not fail.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/presets.h"
#include "core/settings.h"
#include "kr4/caps.h"
#include "session/presets_edit.h"
#include "session/settings_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks a product number from 0 to 6, so CapsOf sees the five known products and
  // the unknown numbers 0 and 6.
  const int product = data[0] % 7;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  base::Json j = base::ParseOrDiscarded(text);

  std::map<std::string, std::string> values;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      // Only string members become current values; members of any other kind are left out.
      if (it->is_string()) values[it.key()] = it->get<std::string>();
    }
  }
  core::Settings current = session::SettingsFromValues(values, kr4::CapsOf(product));
  // The same JSON is also read as the wanted record, so one input drives both sides of the plan.
  core::Settings wanted = j.get<core::Settings>();
  auto plan = session::Plan(current, wanted);
  // The save result claims every planned change as saved and carries the plan's errors, so Verify
  // checks it against both records.
  core::SaveResult result;
  result.Saved.emplace();
  for (const auto& c : plan.Changes) result.Saved->push_back(c.Key);
  result.Errors = plan.Errors;
  session::Verify(result, wanted, current);
  result.Settings = current;
  (void)base::Dump(base::Json(result));
  (void)session::ValuesFromSettings(wanted);
  (void)session::Diff(current, wanted);

  (void)session::CheckPresetEdit(j.get<core::PresetEdit>());
  (void)base::Dump(base::Json(j.get<core::Presets>()));
  return 0;
}
