/*
 * Decodes catalogue JSON into Manifest, Release and Artifact values and checks the text patterns
 * of digests, versions and firmware file names. The member helpers look members up by name without
 * regard to case, treat an absent or null member as empty text or zero, and throw Unreadable on a
 * wrong type. DecodeManifest catches Unreadable and turns it into an error, so a malformed member
 * becomes a failed Result. Firmware and ControlPanel return the first matching artifact in list
 * order.
 */
#include "online/manifest.h"

#include <limits>

#include "base/format.h"

namespace online {

namespace {

// Carries a decoding failure's message from the nested helpers up to DecodeManifest's catch.
struct Unreadable {
  std::string what;
};

// Null counts as absent, so a null member reads as empty text or zero just like a missing one.
const base::Json* member(const base::Json& obj, std::string_view key) {
  const base::Json* m = base::FindCI(obj, key);
  if (m == nullptr || m->is_null()) return nullptr;
  return m;
}

std::string text(const base::Json& obj, std::string_view key) {
  const base::Json* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_string()) throw Unreadable{base::Sprintf("%s is not text", key)};
  return m->get<std::string>();
}

std::int64_t integer(const base::Json& obj, std::string_view key) {
  const base::Json* m = member(obj, key);
  if (m == nullptr) return 0;
  if (m->is_number_integer()) {
    // Unsigned values above the int64 maximum, such as 9223372036854775808, are rejected instead
    // of converted.
    if (m->is_number_unsigned() && m->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      throw Unreadable{base::Sprintf("%s is out of range", key)};
    }
    return m->get<std::int64_t>();
  }
  // Fractional numbers such as 3.5 and quoted digits such as "3" both end here.
  throw Unreadable{base::Sprintf("%s is not a whole number", key)};
}

const base::Json* object(const base::Json& obj, std::string_view key) {
  const base::Json* m = member(obj, key);
  if (m != nullptr && !m->is_object()) throw Unreadable{base::Sprintf("%s is not an object", key)};
  return m;
}

Artifact artifact(const base::Json& j) {
  if (!j.is_object()) throw Unreadable{"an artifact is not an object"};
  Artifact a;
  a.OS = text(j, "os");
  a.Arch = text(j, "arch");
  a.Kind = text(j, "kind");
  a.URL = text(j, "url");
  a.Size = integer(j, "size");
  a.SHA256 = text(j, "sha256");
  a.Format = text(j, "format");
  a.BundleID = text(j, "bundle_id");
  // Case-insensitive lookup lets "min" and "max" match too; an absent hardware object leaves both
  // bounds at zero.
  if (const base::Json* hw = object(j, "hardware")) {
    a.HW.Min = integer(*hw, "Min");
    a.HW.Max = integer(*hw, "Max");
  }
  if (const base::Json* v = object(j, "versions")) {
    for (auto it = v->begin(); it != v->end(); ++it) {
      // Null entries are skipped, so they add no key to Versions.
      if (it->is_null()) continue;
      if (!it->is_string()) throw Unreadable{"a version is not text"};
      a.Versions[it.key()] = it->get<std::string>();
    }
  }
  a.Version = text(j, "version");
  a.Notes = text(j, "notes");
  return a;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string Artifact::FirmwareVersion() const {
  // An empty "kr4" entry falls back to "version" just like a missing one.
  if (auto it = Versions.find("kr4"); it != Versions.end() && !it->second.empty()) return it->second;
  return Version;
}

std::optional<Artifact> Manifest::Firmware() const {
  for (const Artifact& a : Rel.Artifacts) {
    if (a.Kind == "firmware" && a.Format == kFirmwareFormat) return a;
  }
  return std::nullopt;
}

std::optional<Artifact> Manifest::ControlPanel() const {
  for (const Artifact& a : Rel.Artifacts) {
    if (a.Kind == "control-panel") return a;
  }
  return std::nullopt;
}

base::Result<Manifest> DecodeManifest(std::string_view text_) {
  // Parsing without exceptions yields a discarded value for bad text, checked next.
  base::Json doc = base::Json::parse(text_, nullptr, false);
  if (doc.is_discarded()) return base::Error("the text is not JSON");
  if (!doc.is_object()) return base::Error("the catalog is not a JSON object");
  try {
    Manifest m;
    m.Schema = integer(doc, "schema");
    m.Product = text(doc, "product");
    m.Channel = text(doc, "channel");
    if (const base::Json* rel = object(doc, "release")) {
      m.Rel.Sequence = integer(*rel, "sequence");
      m.Rel.Version = text(*rel, "version");
      m.Rel.Notes = text(*rel, "notes");
      // A missing or null artifacts member leaves the list empty rather than failing.
      if (const base::Json* list = member(*rel, "artifacts")) {
        if (!list->is_array()) throw Unreadable{"artifacts is not a list"};
        for (const base::Json& a : *list) m.Rel.Artifacts.push_back(artifact(a));
      }
    }
    return m;
  } catch (const Unreadable& u) {
    return base::Error(u.what);
  }
}

bool DigestValid(std::string_view s) {
  // Upper-case hex digits fail, so a digest must be written in lower case.
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!isDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

bool VersionValid(std::string_view s) {
  // Example: "1.2.3-rc1" passes, "v1.2" fails on its first character, and any 32-character text
  // fails on length.
  if (s.empty() || s.size() > 31 || !isDigit(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!isAlnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

bool FirmwareFileValid(std::string_view s) {
  // ".." anywhere is refused, even inside a stem such as "a..b.vjk".
  if (!s.ends_with(".vjk") || s.find("..") != std::string_view::npos) return false;
  std::string_view stem = s.substr(0, s.size() - 4);
  if (stem.empty() || stem.size() > 92) return false;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    char c = stem[i];
    // A dot is allowed only after the first character, so ".x.vjk" fails while "x.y.vjk" passes;
    // with the 92-character stem limit this matches firmwareFile's pattern.
    bool ok = isAlnum(c) || c == '_' || c == '-' || (i > 0 && c == '.');
    if (!ok) return false;
  }
  return true;
}

}  // namespace online
