/*
 * Builds the support bundle from a SupportSources and provides the helpers it uses. BuildSupport
 * asks for the device first. With one, it reads the status, the diagnostics, the motor diagnostics
 * when the product has the STS capability, and the module state, plus its recording when that
 * state says one is available. Each read that fails adds an entry to the unavailable list. The
 * package and the log come next, and every log line goes through MaskSecrets. The parts go into
 * one object, which is dumped as indented text, and the file name is made from the same time as
 * exported_at.
 */
#include "app/support.h"

#include <algorithm>
#include <ctime>

#include "app/version.h"
#include "base/format.h"
#include "kr4/caps.h"
#include "module/redact.h"

namespace app {

namespace {

constexpr std::string_view kMask = "…";

// A copy whose objects have their members in byte order at every depth.
base::Json SortedKeys(const base::Json& v) {
  // The round trip goes through nlohmann::json, whose objects keep their members in a map sorted
  // by key. With allow_exceptions false, a parse failure gives a discarded value instead of
  // throwing, and the replace handler writes invalid UTF-8 as replacement characters instead of
  // throwing.
  nlohmann::json sorted = nlohmann::json::parse(base::Dump(v), nullptr, false);
  return base::Json::parse(sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, false);
}

bool NameChar(char c) {
  // The cast to unsigned char keeps std::isalnum defined for bytes above 127. The dash and dot
  // also let header-style names such as X-KR4-Token count as one word.
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '-' || c == '.';
}

base::Json Report(WallTime at, const std::string& output) {
  // The keys are written in byte order, the same order BuildSupport keeps for its own members.
  return base::Json{{"captured_at", UTCNano(at)}, {"output", output}};
}

base::Json Unavailable(const std::string& source, const std::string& reason) {
  return base::Json{{"reason", reason}, {"source", source}};
}

}  // namespace

// The target is chosen at compile time from predefined macros. Any system other than Linux reports
// "unknown" as its os part.
std::string BuildTarget() {
#if defined(__linux__)
  std::string os = "linux";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + "/amd64";
#elif defined(__aarch64__)
  return os + "/arm64";
#elif defined(__i386__)
  return os + "/386";
#elif defined(__arm__)
  return os + "/arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return os + "/riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return os + "/ppc64le";
#elif defined(__s390x__)
  return os + "/s390x";
#else
  return os + "/unknown";
#endif
}

std::string UTCNano(WallTime at) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  // Integer division truncates toward zero, so a time before the epoch needs borrowing. For ns =
  // -1, secs 0 and frac -1 become secs -1 and frac 999999999, one nanosecond before the epoch.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    // For ns = 1500000000, frac 500000000 prints as "500000000" and is trimmed to "5", so the
    // result ends in ":01.5Z". A whole second gets no fraction at all.
    std::string digits = base::Sprintf("%09d", static_cast<int>(frac));
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

std::string MaskSecrets(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    // A name: a quoted key or a bare word.
    bool quoted = line[i] == '"';
    std::size_t start = quoted ? i + 1 : i;
    std::size_t end = start;
    if (quoted) {
      while (end < line.size() && line[end] != '"' && line[end] != '\\') ++end;
    } else {
      while (end < line.size() && NameChar(line[end])) ++end;
    }
    // The character is copied alone and scanning moves on in three cases: nothing name-like starts
    // here, a quoted name hits a backslash or the end before its closing quote, or a bare word
    // would begin in the middle of another word.
    if (end == start || (quoted && (end >= line.size() || line[end] != '"')) ||
        (!quoted && i > 0 && NameChar(line[i - 1]))) {
      out += line[i++];
      continue;
    }
    std::size_t after = quoted ? end + 1 : end;
    out.append(line.substr(i, after - i));
    i = after;
    if (!module::IsSecretKey(line.substr(start, end - start))) continue;
    // A separator, then the value.
    std::size_t j = i;
    while (j < line.size() && line[j] == ' ') ++j;
    // A secret name without ":" or "=" after it is left as it is.
    if (j >= line.size() || (line[j] != ':' && line[j] != '=')) continue;
    ++j;
    while (j < line.size() && line[j] == ' ') ++j;
    out.append(line.substr(i, j - i));
    i = j;
    if (i < line.size() && line[i] == '"') {
      std::size_t k = i + 1;
      while (k < line.size() && line[k] != '"') k += line[k] == '\\' ? 2 : 1;
      out += '"';
      out += kMask;
      out += '"';
      i = std::min(k + 1, line.size());
    } else {
      std::size_t k = i;
      while (k < line.size() && line[k] != ' ' && line[k] != ',' && line[k] != ';' && line[k] != '&' &&
             line[k] != '}' && line[k] != ']') {
        ++k;
      }
      // An empty unquoted value, as in "token=, x", stays empty and gets no mask.
      if (k > i) out += kMask;
      i = k;
    }
  }
  return out;
}

SupportBundle BuildSupport(const SupportSources& src) {
  const WallTime at = src.now();
  base::Json reports = base::Json::object();
  base::Json unavailable = base::Json::array();
  SupportBundle out;
  auto missing = [&](const std::string& source, const std::string& reason) {
    unavailable.push_back(Unavailable(source, reason));
    out.unavailable.push_back(source);
  };
  std::optional<base::Json> connection, status, moduleState, recording, package;

  if (auto dev = src.device()) {
    connection = base::Json{
        {"accessory", dev->Accessory},         {"address", dev->Address},
        {"firmware", dev->Firmware},           {"label", dev->Label},
        {"module_id", dev->ModuleID},          {"module_version", dev->ModuleVersion},
        {"panel_serial", dev->PanelSerial},    {"product", dev->Product},
        {"protocol", core::ProtocolText(dev->Protocol)}, {"route", core::ConnText(dev->Conn)},
    };
    status = base::Json(src.status());
    if (auto d = src.debug()) {
      // Each report carries its own capture time from a fresh now(), separate from the bundle's
      // exported_at.
      reports["diagnostics.read"] = Report(src.now(), *d);
    } else {
      missing("diagnostics.read", d.error().text());
    }
    // For products without STS, motor diagnostics are neither read nor listed as unavailable.
    if (kr4::CapsOf(dev->Product).STS) {
      if (auto m = src.motorDebug()) {
        reports["motor.diagnostics"] = Report(src.now(), *m);
      } else {
        missing("motor.diagnostics", m.error().text());
      }
    }
    if (auto st = src.moduleState()) {
      moduleState = SortedKeys(module::Redact(*st));
      // The debug flag is checked on the unredacted state. The recording is asked for only when
      // debug.available is exactly true; otherwise it is simply absent and not listed as
      // unavailable.
      const base::Json* debug = st->is_object() && st->contains("debug") ? &(*st)["debug"] : nullptr;
      if (debug != nullptr && debug->is_object() && debug->contains("available") && (*debug)["available"] == true) {
        if (auto rec = src.moduleRecording()) {
          recording = SortedKeys(module::Redact(*rec));
        } else {
          missing("Session recording", rec.error().text());
        }
      }
    } else {
      missing("Wi-Fi module", st.error().text());
    }
  } else {
    // Without a device, status, reports, module state and recording are all skipped, and one entry
    // explains why.
    missing("KR4 diagnostics", "no panel connected");
  }
  // A missing package leaves out the member without adding an unavailable entry.
  if (auto pkg = src.package()) {
    package = base::Json{{"name", pkg->Name}, {"sha256", pkg->SHA256}, {"version", pkg->Version}};
  }
  base::Json log = base::Json::array();
  for (const std::string& line : src.logs()) log.push_back(MaskSecrets(line));

  // Members in byte order of their keys.
  base::Json b = base::Json::object();
  b["app"] = base::Json{{"edition", ""}, {"name", "KR4 Control Panel"}, {"os", BuildTarget()}, {"version", kVersion}};
  b["client_diagnostics"] = base::Json{{"log", std::move(log)}};
  if (connection) b["connection"] = std::move(*connection);
  b["exported_at"] = UTCNano(at);
  b["format"] = "kr4-support-v2";
  if (moduleState) b["module"] = std::move(*moduleState);
  if (package) b["package"] = std::move(*package);
  b["panel_reports"] = std::move(reports);
  if (status) b["panel_status"] = std::move(*status);
  if (recording) b["recording"] = std::move(*recording);
  b["unavailable"] = std::move(unavailable);
  out.text = base::Dump(b, 2);
  // yyyy-mm-ddThh:mm:ss becomes yyyymmdd-hhmmss.
  std::string stamp = UTCNano(at).substr(0, 19);
  // This picks the digits at positions 0-3, 5-6, 8-9, 11-12, 14-15 and 17-18 of the stamp and
  // skips the separators between them.
  std::string compact = stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2) + "-" + stamp.substr(11, 2) +
                        stamp.substr(14, 2) + stamp.substr(17, 2);
  out.name = "KR4-support-" + compact + ".json";
  return out;
}

}  // namespace app
