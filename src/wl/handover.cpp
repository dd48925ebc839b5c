#include "wl/handover.h"

#include "base/json.h"

namespace wl {

std::string BusName(std::string_view id) {
  std::string out = "org.kr4.";
  if (!id.empty() && id.front() >= '0' && id.front() <= '9') out += '_';
  for (char c : id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

std::string EncodeHandover(const SecondStart& start) {
  base::Json j = {{"args", start.Args}, {"workingDirectory", start.WorkingDirectory}};
  return j.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

std::optional<SecondStart> DecodeHandover(std::string_view text) {
  if (text.size() > kMaxHandover) return std::nullopt;
  base::Json j = base::ParseOrDiscarded(text);
  if (!j.is_object()) return std::nullopt;
  auto args = j.find("args");
  auto wd = j.find("workingDirectory");
  if (args == j.end() || !args->is_array() || wd == j.end() || !wd->is_string()) return std::nullopt;
  SecondStart start;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    start.Args.push_back(a.get<std::string>());
  }
  start.WorkingDirectory = wd->get<std::string>();
  return start;
}

}  // namespace wl
