/*
 * Splits an address into scheme, authority and path in a fixed order: the fragment first, then the
 * scheme, then the query, then the authority. That way a "#" or "?" never reaches the host or the
 * path. CleanPath is the separate test the redirect check applies to a path.
 */
#include "online/address.h"

#include "base/text.h"

namespace online {

namespace {

bool schemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<Address> ParseAddress(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass; only control bytes, space and DEL are refused.
    if (u <= 0x20 || u == 0x7f) return std::nullopt;
  }
  Address a;
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    a.hasFragment = true;
    s = s.substr(0, hash);
  }
  // A scheme is the text before the first ":" when no "/", "?" comes first.
  std::size_t colon = s.find(':');
  std::size_t stop = s.find_first_of("/?");
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
    if (colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
      if (!schemeChar(s[i], i == 0)) return std::nullopt;
    }
    a.scheme = base::text::ToLower(s.substr(0, colon));
    s = s.substr(colon + 1);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    a.hasQuery = true;
    s = s.substr(0, q);
  }
  if (s.starts_with("//")) {
    a.authority = true;
    s = s.substr(2);
    std::size_t end = s.find('/');
    std::string_view auth = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
      a.hasUser = true;
      auth = auth.substr(at + 1);
    }
    a.host = std::string(auth);
  } else if (!a.scheme.empty() && !s.starts_with("/")) {
    return std::nullopt;  // an opaque address such as "https:host"
  }
  a.path = std::string(s);
  return a;
}

bool CleanPath(std::string_view p) {
  if (p == "/") return true;
  if (p.empty() || p.ends_with('/')) return false;
  // Examples: "/a/b" and "a/b" pass; "/a/" and "/a/../b" fail.
  std::string_view rest = p.starts_with('/') ? p.substr(1) : p;
  for (std::string_view seg : base::text::Split(rest, '/')) {
    if (seg.empty() || seg == "." || seg == "..") return false;
  }
  return true;
}

}  // namespace online
