/*
 * Parses a panel's comma-separated key=value capability text into DeviceCaps, keeps every pair in
 * Raw, and converts the result to and from JSON. UsbBulkV2 combines several of the parsed numbers
 * and flags into one yes-or-no answer.
 */
#include "kr4/device_caps.h"

#include "kr4/json_read.h"
#include "kr4/number.h"
#include "kr4/text.h"

namespace kr4 {

bool DeviceCaps::UsbBulkV2() const { return Bridge && Bulk >= 2 && BulkWindow >= 4 && ComponentStream; }

ParsedCaps ParseCaps(std::string_view value) {
  ParsedCaps out;
  DeviceCaps& c = out.Caps;
  for (std::string_view entry : text::Split(value, ',')) {
    std::string_view k;
    std::string_view v;
    // Entries without '=' are skipped; keys and values are trimmed, and a later duplicate key
    // overwrites an earlier one in Raw.
    if (!text::Cut(entry, '=', &k, &v)) continue;
    c.Raw[std::string(text::TrimSpace(k))] = std::string(text::TrimSpace(v));
  }
  // Without a "v" key, Ok stays false and only Raw is filled, so "bridge=1" alone is not accepted.
  if (!c.Raw.contains("v")) return out;

  // A missing key or a value Num rejects reads as 0, so absent keys give zero numbers and false
  // flags.
  auto number = [&](const char* key) {
    auto it = c.Raw.find(key);
    if (it == c.Raw.end()) return 0;
    auto n = Num(it->second);
    return n ? *n : 0;
  };
  // Only the exact value 1 is true; "2", for example, gives false.
  auto flag = [&](const char* key) { return number(key) == 1; };

  c.V = number("v");
  c.Bridge = flag("bridge");
  c.Bulk = number("bulk");
  c.BulkWindow = number("bulk_window");
  c.BulkBaudMax = number("bulk_baud_max");
  c.ComponentStream = flag("component_stream");
  c.UploadBulk = flag("upload_bulk");
  c.Staging = flag("staging");
  c.Guard = flag("guard");
  c.Presets = flag("presets");
  // Brightness bounds are read only when a maximum is present; a minimum alone is ignored and both
  // keep their defaults.
  if (c.Raw.contains("brightness_max")) {
    c.BrightnessMin = number("brightness_min");
    c.BrightnessMax = number("brightness_max");
  }
  if (auto it = c.Raw.find("heater"); it != c.Raw.end() && !it->second.empty()) {
    // Heater modes are a '|'-separated list, so "0|1|2" gives [0, 1, 2]; parts that Num rejects
    // are dropped.
    for (std::string_view part : text::Split(it->second, '|')) {
      if (auto n = Num(part)) c.HeaterModes.push_back(*n);
    }
  }
  out.Ok = true;
  return out;
}

void to_json(base::Json& j, const DeviceCaps& c) {
  j = base::Json::object();
  j["v"] = c.V;
  j["bridge"] = c.Bridge;
  j["bulk"] = c.Bulk;
  j["bulkWindow"] = c.BulkWindow;
  j["bulkBaudMax"] = c.BulkBaudMax;
  j["componentStream"] = c.ComponentStream;
  j["uploadBulk"] = c.UploadBulk;
  j["staging"] = c.Staging;
  j["guard"] = c.Guard;
  j["presets"] = c.Presets;
  j["brightnessMin"] = c.BrightnessMin;
  j["brightnessMax"] = c.BrightnessMax;
  j["heaterModes"] = base::Json::array();
  for (int m : c.HeaterModes) j["heaterModes"].push_back(m);
  j["raw"] = base::Json::object();
  for (const auto& [k, v] : c.Raw) j["raw"][k] = v;  // std::map: sorted keys
}

void from_json(const base::Json& j, DeviceCaps& c) {
  using json_read::Member;
  Member(j, "v", c.V);
  Member(j, "bridge", c.Bridge);
  Member(j, "bulk", c.Bulk);
  Member(j, "bulkWindow", c.BulkWindow);
  Member(j, "bulkBaudMax", c.BulkBaudMax);
  Member(j, "componentStream", c.ComponentStream);
  Member(j, "uploadBulk", c.UploadBulk);
  Member(j, "staging", c.Staging);
  Member(j, "guard", c.Guard);
  Member(j, "presets", c.Presets);
  Member(j, "brightnessMin", c.BrightnessMin);
  Member(j, "brightnessMax", c.BrightnessMax);
  Member(j, "heaterModes", c.HeaterModes);
  Member(j, "raw", c.Raw);
}

}  // namespace kr4
