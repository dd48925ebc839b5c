/*
 * Scans the comma-separated entries in order and returns on the first exact key match, so
 * "a=1,a=2" with key "a" gives "1".
 */
#include "kr4/field.h"

#include "kr4/text.h"

namespace kr4 {

std::string Field(std::string_view text, std::string_view key) {
  for (std::string_view entry : text::Split(text, ',')) {
    std::string_view k;
    std::string_view v;
    if (!text::Cut(entry, '=', &k, &v)) continue;
    if (text::TrimSpace(k) == key) return std::string(text::TrimSpace(v));
  }
  return "";
}

}  // namespace kr4
