// The firmware version order.
#include "sysbundle/version.h"

#include <algorithm>

#include "sysbundle/archive.h"

namespace sysbundle {

namespace {

// "dev12" gives 12. A suffix such as "rc1" gives nullopt.
std::optional<std::uint32_t> devNumber(std::string_view s) {
  if (!s.starts_with("dev")) return std::nullopt;
  return decimal(s.substr(3));
}

}  // namespace

std::string_view Name(Selection s) {
  switch (s) {
    case Selection::skip: return "skip";
    case Selection::install: return "install";
    case Selection::keep_newer: return "keep_newer";
    case Selection::unknown: break;
  }
  return "unknown";
}

std::string_view suffix(std::string_view version) {
  std::size_t dash = version.find('-');
  return dash == std::string_view::npos ? std::string_view() : version.substr(dash + 1);
}

// Reads the text before the first "-" and splits it at each ".". "1.2-dev3" gives {1,2,0,0}. A
// fifth part, or any part decimal refuses, gives nullopt.
std::optional<std::array<std::uint32_t, 4>> numeric(std::string_view version) {
  std::string_view core = version.substr(0, version.find('-'));
  std::array<std::uint32_t, 4> parts{};
  std::size_t n = 0;
  for (;;) {
    std::size_t dot = core.find('.');
    auto v = decimal(core.substr(0, dot));
    if (!v || n == parts.size()) return std::nullopt;
    parts[n++] = *v;
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return parts;
}

Selection Select(std::string_view installed, std::string_view offered, bool reinstall) {
  if (installed.empty() || offered.empty()) return Selection::unknown;
  // Identical strings are skipped unless a reinstall is requested.
  if (installed == offered) return reinstall ? Selection::install : Selection::skip;
  auto a = numeric(installed), b = numeric(offered);
  if (!a || !b) return Selection::unknown;
  for (std::size_t i = 0; i < a->size(); ++i) {
    // The parts are compared left to right, and the first difference decides.
    if ((*a)[i] != (*b)[i]) return (*b)[i] > (*a)[i] ? Selection::install : Selection::keep_newer;
  }
  std::string_view sa = suffix(installed), sb = suffix(offered);
  // A version without a suffix ranks above a suffixed one with the same numbers. For example,
  // installed "1.2" against offered "1.2-dev3" gives keep_newer.
  if (sa.empty() && !sb.empty()) return Selection::keep_newer;
  if (!sa.empty() && sb.empty()) return Selection::install;
  auto da = devNumber(sa), db = devNumber(sb);
  if (da && db && *da != *db) return *db > *da ? Selection::install : Selection::keep_newer;
  // Numbers that are equal but written differently, such as "1.2" and "1.2.0", or suffixes that
  // cannot be ordered, end here.
  return reinstall ? Selection::install : Selection::unknown;
}

bool AtLeast(std::string_view version, std::string_view minimum) {
  // The minimum is passed as the offered version. skip means the two are equal, and keep_newer
  // means version is newer.
  Selection s = Select(version, minimum, false);
  return s == Selection::skip || s == Selection::keep_newer;
}

}  // namespace sysbundle
