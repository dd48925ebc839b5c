/*
 * Builds the bus name a running instance claims, turns a second start's arguments and working
 * directory into a JSON text and back, and decides whether a decoded hand-over is accepted from
 * its caller.
 */
#include "wl/handover.h"

#include "base/format.h"
#include "base/json.h"

namespace wl {

std::string BusName(std::string_view id) {
  std::string out = "org.kr4.";
  // A leading digit gets a "_" first, so id "9x" gives "org.kr4._9x" and "a.b" gives
  // "org.kr4.a_b"; an empty id leaves "org.kr4." alone.
  if (!id.empty() && id.front() >= '0' && id.front() <= '9') out += '_';
  for (char c : id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

std::string EncodeHandover(const SecondStart& start) {
  base::Json j = {{"args", start.Args}, {"workingDirectory", start.WorkingDirectory}};
  // Compact output (indent -1); the replace handler substitutes invalid UTF-8 instead of throwing.
  return j.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

std::optional<SecondStart> DecodeHandover(std::string_view text) {
  // The length is checked before parsing, so an oversized text is never parsed at all.
  if (text.size() > kMaxHandover) return std::nullopt;
  base::Json j = base::ParseOrDiscarded(text);
  if (!j.is_object()) return std::nullopt;
  auto args = j.find("args");
  auto wd = j.find("workingDirectory");
  if (args == j.end() || !args->is_array() || wd == j.end() || !wd->is_string()) return std::nullopt;
  SecondStart start;
  for (const auto& a : *args) {
    // A single argument that is not a string rejects the whole hand-over rather than being
    // skipped.
    if (!a.is_string()) return std::nullopt;
    start.Args.push_back(a.get<std::string>());
  }
  start.WorkingDirectory = wd->get<std::string>();
  return start;
}

std::optional<std::string> HandoverRefusal(std::optional<uid_t> callerUid, uid_t ownUid, const SecondStart& start) {
  if (!callerUid) return std::string("the caller's user is unknown");
  if (*callerUid != ownUid) return base::Sprintf("the caller runs as user %d", static_cast<std::int64_t>(*callerUid));
  if (start.WorkingDirectory.empty() || start.WorkingDirectory.front() != '/') {
    return base::Sprintf("the working directory %q is not absolute", start.WorkingDirectory);
  }
  return std::nullopt;
}

}  // namespace wl
