/*
 * Validates a user-entered update source, builds each component's catalogue folder from it, and
 * reads and writes it as JSON. Normalize trims spaces and trailing slashes, refuses percent,
 * query, fragment and backslash characters, then requires an HTTPS address with an authority, no
 * user part, a plain host, a clean path and a known channel. Every failure gives one of two fixed
 * user-facing messages.
 */
#include "online/source.h"

#include <cctype>

#include "base/text.h"
#include "online/address.h"

namespace online {

namespace {

constexpr const char* kBadRepository =
    "Enter an HTTPS repository root without credentials, query, fragment or relative path segments.";
constexpr const char* kBadChannel = "Choose production or beta.";

// Accepts a bracketed address of hex digits, colons and dots, or a name of letters, digits, dots,
// hyphens and underscores, each with an optional port of at most five digits; "[::1]:8443" and
// "host.lan" pass, "[]" and "host:" fail.
bool hostValid(std::string_view host) {
  if (host.empty()) return false;
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    auto end = host.find(']');
    if (end == std::string_view::npos || end == 1) return false;
    for (char c : host.substr(1, end - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    name = {};
    std::string_view rest = host.substr(end + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
    if (name.empty()) return false;
  }
  for (char c : name) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return port.size() <= 5;
}

}  // namespace

base::Result<Source> Source::Normalize(const Source& source) {
  std::string_view repo = base::text::TrimSpace(source.Repository);
  while (repo.ends_with('/')) repo.remove_suffix(1);
  // Refused before parsing, so percent-escapes never reach the host and path checks.
  if (repo.find_first_of("%?#\\") != std::string_view::npos) return base::Error(kBadRepository);
  auto addr = ParseAddress(repo);
  if (!addr || addr->scheme != "https" || !addr->authority || addr->hasUser || !hostValid(addr->host) ||
      (!addr->path.empty() && !CleanPath(addr->path))) {
    return base::Error(kBadRepository);
  }
  if (source.Channel != kProduction && source.Channel != kBeta) return base::Error(kBadChannel);
  return Source{std::string(repo), source.Channel};
}

std::string Source::Base(std::string_view component) const {
  return Repository + "/kr4/" + std::string(component) + "/" + Channel + "/";
}

Source DefaultSource() { return Source{std::string(kUpdateRoot), std::string(kProduction)}; }

void to_json(base::Json& j, const Source& s) { j = base::Json{{"repository", s.Repository}, {"channel", s.Channel}}; }

void from_json(const base::Json& j, Source& s) {
  // Resetting first means an absent or null member leaves an empty field rather than a stale one.
  s = Source{};
  if (!j.is_object()) throw base::Json::type_error::create(302, "the update source is not an object", &j);
  if (const base::Json* r = base::FindCI(j, "repository"); r != nullptr && !r->is_null()) {
    s.Repository = r->get<std::string>();
  }
  if (const base::Json* c = base::FindCI(j, "channel"); c != nullptr && !c->is_null()) {
    s.Channel = c->get<std::string>();
  }
}

}  // namespace online
