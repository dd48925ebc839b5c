#include "panel/newer_version.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace panel {

namespace {

// The leading decimal digits of s without leading zeros ("" for zero or
// none). Numbers compare as digit strings, so any length is exact.
std::string_view leadingNumber(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  s = s.substr(0, n);
  while (!s.empty() && s.front() == '0') s.remove_prefix(1);
  return s;
}

// -1, 0 or 1 as a is below, equal to or above b.
int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The whole text as a decimal number, or nullopt.
std::optional<std::string_view> wholeNumber(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return leadingNumber(s);
}

std::vector<std::string_view> parts(std::string_view core) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t dot = core.find('.');
    out.push_back(core.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    core.remove_prefix(dot + 1);
  }
}

}  // namespace

bool NewerVersion(std::string_view candidate, std::string_view current) {
  std::size_t cd = candidate.find('-'), ud = current.find('-');
  std::string_view cCore = candidate.substr(0, cd), uCore = current.substr(0, ud);
  std::string_view cPre = cd == std::string_view::npos ? std::string_view() : candidate.substr(cd + 1);
  std::string_view uPre = ud == std::string_view::npos ? std::string_view() : current.substr(ud + 1);
  // A "-" with nothing after it is no pre-release.
  bool cHasPre = !cPre.empty(), uHasPre = !uPre.empty();
  auto cp = parts(cCore), up = parts(uCore);
  for (std::size_t i = 0; i < std::max(cp.size(), up.size()); ++i) {
    std::string_view a = i < cp.size() ? leadingNumber(cp[i]) : std::string_view();
    std::string_view b = i < up.size() ? leadingNumber(up[i]) : std::string_view();
    if (int c = compareNumbers(a, b); c != 0) return c > 0;
  }
  if (cHasPre == uHasPre && cPre == uPre) return false;
  if (!cHasPre) return true;
  if (!uHasPre) return false;
  for (std::string_view prefix : {"beta", "rc"}) {
    if (cPre.starts_with(prefix) && uPre.starts_with(prefix)) {
      auto a = wholeNumber(cPre.substr(prefix.size())), b = wholeNumber(uPre.substr(prefix.size()));
      if (a && b) return compareNumbers(*a, *b) > 0;
    }
  }
  return cPre > uPre;
}

}  // namespace panel
