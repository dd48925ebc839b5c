/*
 * Keeps the remembered-device records and their file format. decodeKnown accepts a version-2
 * object or a bare version-1 array, which it marks as migrated. migrateKnown turns version-1
 * fields into version-2 ones. mergeKnown folds two records of one panel, and the later "last" time
 * decides the descriptive fields. encodeKnown writes the records back sorted by id, times are
 * compared through ParseRFC3339, and writeFileAtomic puts the text in place through a temporary
 * file and a rename.
 */
#include "panel/known.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "base/errno_text.h"
#include "base/file_io.h"
#include "base/format.h"
#include "base/local_time.h"
#include "base/text.h"

namespace panel {

namespace {

// Seconds since the epoch of an RFC 3339 time; nullopt when it does not read.
std::optional<std::int64_t> ParseRFC3339(const std::string& s) {
  std::tm tm{};
  int offsetSign = 0, oh = 0, om = 0;
  // strptime reads the fields as given, and timegm treats them as UTC before the offset is
  // subtracted, so a time written with +02:00 comes out 7200 seconds earlier than the same fields
  // with Z.
  const char* rest = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (rest == nullptr) return std::nullopt;
  if (*rest == '.') {  // fractional seconds
    ++rest;
    while (*rest >= '0' && *rest <= '9') ++rest;
  }
  if (*rest == 'Z' || *rest == 'z') {
    ++rest;
  } else if (*rest == '+' || *rest == '-') {
    offsetSign = *rest == '+' ? 1 : -1;
    if (std::sscanf(rest + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    // The offset is taken as six characters, a sign plus hh:mm; anything left over after it makes
    // the whole time unreadable.
    rest += 6;
  } else {
    return std::nullopt;
  }
  if (*rest != '\0') return std::nullopt;
  std::int64_t t = timegm(&tm);
  return t - offsetSign * (oh * 3600 + om * 60);
}

// A later "last" wins; times are compared as times. A time that does not
// read counts as older than any that does.
bool Newer(const std::string& a, const std::string& b) {
  // If both times are readable, their seconds are compared. If only one is readable, that one is
  // newer. If neither is, the texts are compared byte by byte.
  auto ta = ParseRFC3339(a), tb = ParseRFC3339(b);
  if (ta && tb) return *ta > *tb;
  if (ta || tb) return ta.has_value();
  return a > b;
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

bool knownIDValid(std::string_view id) {
  if (id.empty() || HasControl(id)) return false;
  // A usb id must not step out through a ".." path part; panel and wifi ids may hold no slash of
  // either kind; any other prefix is refused.
  if (id.starts_with("usb:/dev/")) return id.find("/../") == std::string_view::npos && !id.ends_with("/..");
  if (id.starts_with("panel:") || id.starts_with("wifi:")) {
    return id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos;
  }
  return false;
}

namespace {

std::string Str(const base::Json& rec, std::string_view key) {
  const base::Json* v = base::FindCI(rec, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

Known FromJson(const base::Json& rec) {
  Known k;
  k.ID = Str(rec, "id");
  k.Serial = Str(rec, "serial");
  k.Label = Str(rec, "label");
  if (const base::Json* p = base::FindCI(rec, "product"); p != nullptr && p->is_number_integer()) {
    k.Product = p->get<int>();
  }
  k.Firmware = Str(rec, "firmware");
  k.Name = Str(rec, "name");
  k.Last = Str(rec, "last");
  k.Port = Str(rec, "port");
  k.Host = Str(rec, "host");
  k.ModuleID = Str(rec, "moduleId");
  k.Module = Str(rec, "module");
  k.Route = Str(rec, "route");
  if (const base::Json* e = base::FindCI(rec, "explicit"); e != nullptr && e->is_boolean()) k.Explicit = e->get<bool>();
  k.Conn = Str(rec, "conn");
  k.Address = Str(rec, "address");
  return k;
}

// Seven fields are always written and the others only when set. Conn and Address are never
// written, so version-1 fields survive a save only after migrateKnown has moved them.
base::Json ToJson(const Known& k) {
  base::Json j{{"id", k.ID},           {"serial", k.Serial},     {"label", k.Label},
               {"product", k.Product}, {"firmware", k.Firmware}, {"name", k.Name},
               {"last", k.Last}};
  auto put = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  put("port", k.Port);
  put("host", k.Host);
  put("moduleId", k.ModuleID);
  put("module", k.Module);
  put("route", k.Route);
  if (k.Explicit) j["explicit"] = true;
  return j;
}

}  // namespace

std::string panelID(std::string_view serial) { return "panel:" + base::text::ToUpper(base::text::TrimSpace(serial)); }

std::string NowRFC3339() { return base::NowRFC3339(); }

void migrateKnown(Known& k) {
  if (k.Conn == "usb") {
    k.Port = k.Address;
    // For example, Conn "usb" with Serial "ab12" and ID "usb:ab12" gets ID "panel:AB12"; an id of
    // any other form is kept.
    if (!k.Serial.empty() && k.ID == "usb:" + k.Serial) k.ID = panelID(k.Serial);
    k.Route = "usb";
  } else if (k.Conn == "wifi") {
    k.Host = k.Address;
    // The version-1 Wi-Fi serial moves to ModuleID and Serial is emptied; Module defaults to
    // "expected".
    k.ModuleID = k.Serial;
    k.Serial.clear();
    k.Route = "wifi";
    if (k.Module.empty()) k.Module = "expected";
  }
  k.Conn.clear();
  k.Address.clear();
  if (k.Module.empty()) k.Module = "unknown";
}

void mergeKnown(Known& dst, const Known& src) {
  // Only a newer src replaces the descriptive fields; ID and Explicit are never changed here.
  if (Newer(src.Last, dst.Last)) {
    dst.Label = src.Label;
    dst.Product = src.Product;
    dst.Firmware = src.Firmware;
    dst.Last = src.Last;
    dst.Route = src.Route;
  }
  for (auto [d, s] : {std::pair{&dst.Serial, &src.Serial},
                      {&dst.Name, &src.Name},
                      {&dst.Port, &src.Port},
                      {&dst.Host, &src.Host},
                      {&dst.ModuleID, &src.ModuleID}}) {
    if (d->empty()) *d = *s;
  }
  // src's module state wins when it says "expected" or when dst's is still "unknown".
  if (src.Module == "expected" || dst.Module == "unknown") dst.Module = src.Module;
}

std::string encodeKnown(const std::map<std::string, Known>& known) {
  base::Json devices = base::Json::array();
  for (const auto& [id, k] : known) devices.push_back(ToJson(k));  // std::map: sorted by id in byte order
  base::Json doc{{"version", 2}, {"devices", std::move(devices)}};
  return base::Dump(doc, 2);
}

std::optional<KnownFile> decodeKnown(std::string_view text) {
  base::Json doc = base::ParseOrDiscarded(text);
  if (doc.is_discarded()) return std::nullopt;
  const base::Json* list = nullptr;
  KnownFile out;
  if (doc.is_object()) {
    const base::Json* version = base::FindCI(doc, "version");
    // The version is compared as a number, so 2.5 is accepted while 1 or a text version is
    // refused.
    if (version == nullptr || !version->is_number() || version->get<double>() < 2) return std::nullopt;
    list = base::FindCI(doc, "devices");
    // A missing or null device list yields a file with no records; any other non-array is refused.
    if (list != nullptr && !list->is_array() && !list->is_null()) return std::nullopt;
  } else if (doc.is_array()) {
    list = &doc;
    out.migrated = true;
  } else {
    return std::nullopt;
  }
  if (list != nullptr && list->is_array()) {
    for (const auto& rec : *list) {
      // Non-object entries are skipped; version-1 records come back unmigrated, with migrated set
      // for the caller.
      if (!rec.is_object()) continue;
      Known k = FromJson(rec);
      if (!k.ID.empty()) out.records.push_back(std::move(k));
    }
  }
  return out;
}

base::Status writeFileAtomic(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  // O_NOFOLLOW makes the open fail when the temporary path is a symbolic link, and O_TRUNC drops
  // any earlier content.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Errorf("open %s: %s", tmp, base::ErrnoText(errno));
  std::string failure;
  // A temporary file left by an earlier failed rename keeps its old mode
  // unless it is set again.
  if (::fchmod(fd, 0600) != 0) failure = base::Sprintf("chmod %s: %s", tmp, base::ErrnoText(errno));
  if (int err = failure.empty() ? base::WriteAll(fd, data) : 0; err != 0) failure = base::Sprintf("write %s: %s", tmp, base::ErrnoText(err));
  if (failure.empty() && ::fsync(fd) != 0) failure = base::Sprintf("sync %s: %s", tmp, base::ErrnoText(errno));
  if (::close(fd) != 0 && failure.empty()) failure = base::Sprintf("close %s: %s", tmp, base::ErrnoText(errno));
  if (!failure.empty()) {
    ::unlink(tmp.c_str());
    return base::Error(failure);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return base::Errorf("rename %s %s: %s", tmp, path, base::ErrnoText(errno));
  }
  return base::Ok();
}

}  // namespace panel
