/*
 * Accepts a restarted module's status report only when it is a JSON object whose identity is
 * twelve hexadecimal digits and whose version string equals the expected one, and that identity
 * matches the MAC once separators are removed, ignoring case.
 */
#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "esprecover/esprecover.h"

namespace esprecover {

bool MatchesBoot(const base::Json& status, std::string_view version, std::string_view mac) {
  if (!status.is_object()) return false;
  auto id = status.find("identity");
  auto ver = status.find("version");
  if (id == status.end() || !id->is_string() || ver == status.end() || !ver->is_string()) return false;
  const std::string identity = id->get<std::string>();
  if (identity.size() != 12 ||
      !std::all_of(identity.begin(), identity.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  std::string clean;
  // Colons and dashes are dropped, so "AA:BB:CC:DD:EE:FF" becomes "AABBCCDDEEFF" and compares
  // equal to an identity of "aabbccddeeff".
  for (char c : mac) {
    if (c != ':' && c != '-') clean.push_back(c);
  }
  return clean.size() == 12 && ver->get<std::string>() == version && base::text::EqualFold(identity, clean);
}

}  // namespace esprecover
