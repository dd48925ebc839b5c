// Any bytes as a status text, a temperature, a number and a named-preset
// record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "kr4/number.h"
#include "kr4/presets.h"
#include "kr4/status_text.h"
#include "kr4/temperature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto status = kr4::ParseStatus(text);
  // Whatever the text, the status level must be ok, info or warn.
  if (status.Level != "ok" && status.Level != "info" && status.Level != "warn") std::abort();
  (void)base::Dump(base::Json(status));
  auto temp = kr4::ParseTemp(text);
  // A temperature marked Ok must lie between -40 and 125 Celsius inclusive.
  if (temp.Ok && (temp.Celsius < -40 || temp.Celsius > 125)) std::abort();
  (void)kr4::Num(text);
  // A 64-bit number that parses must fit 0 to 4294967295, the unsigned 32-bit range.
  if (auto wide = kr4::Num64(text); wide && (*wide < 0 || *wide > 4294967295)) std::abort();
  (void)kr4::ValidPresetName(text);
  (void)kr4::ParseNamedPreset(text);
  return 0;
}
