/*
 * Checks preset names and parses one "revision|active|value|name" record. ParseNamedPreset uses
 * the numeric readers from number.h and ValidPresetName, and accepts a record only when every part
 * passes.
 */
#include "kr4/presets.h"

#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "kr4/number.h"

namespace kr4 {

base::Status ValidPresetName(std::string_view name) {
  if (!base::utf8::Valid(name)) return base::Error("the name is not valid text");
  if (name.empty()) return base::Error("enter a name");
  // Code points are counted, not bytes: ten characters of up to four bytes each still fit within
  // 40 bytes.
  if (base::utf8::CountRunes(name) > kPresetNameMaxRunes || name.size() > kPresetNameMaxBytes) {
    return base::Errorf("at most %d characters", kPresetNameMaxRunes);
  }
  if (name.find_first_of("[]|") != std::string_view::npos) return base::Error("[ ] and | are not allowed");
  if (name.front() == ' ' || name.back() == ' ') return base::Error("no leading or trailing spaces");
  char32_t r = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = base::utf8::Decode(name.substr(i), &r);  // valid: n > 0
    // C0 controls and the range from DEL through C1 are refused; a tab, for example, fails.
    if (r <= 0x1f || (r >= 0x7f && r <= 0x9f)) return base::Error("control characters are not allowed");
    i += n;
  }
  return base::Ok();
}

base::Result<NamedPreset> ParseNamedPreset(std::string_view record) {
  auto malformed = [&] { return base::Errorf("malformed preset %s", base::QuoteExcerpt(record)); };

  // Split into at most four parts: the name is everything after the third "|".
  std::vector<std::string_view> parts;
  std::string_view rest = record;
  // Stopping after three cuts leaves any later "|" in the name part, which the name check then
  // refuses: "1|0|5|a|b" splits into "1", "0", "5" and "a|b", and fails.
  while (parts.size() < 3) {
    std::size_t i = rest.find('|');
    if (i == std::string_view::npos) break;
    parts.push_back(rest.substr(0, i));
    rest = rest.substr(i + 1);
  }
  parts.push_back(rest);
  if (parts.size() != 4) return malformed();

  auto rev = ParseUint32(parts[0]);
  auto flag = ParseInt(parts[1]);
  auto value = ParseInt(parts[2]);
  if (!rev || *rev == 0) return malformed();
  if (!flag || (*flag != 0 && *flag != 1)) return malformed();
  if (!value || *value < 0 || *value > kPresetValueMax) return malformed();
  if (!ValidPresetName(parts[3])) return malformed();
  return NamedPreset{*rev, *flag == 1, *value, std::string(parts[3])};
}

}  // namespace kr4
