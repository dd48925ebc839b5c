// The support bundle: one JSON file with the program's identity, the
// connected panel's identity, status and reports, the Wi-Fi module's state
// and recording with every secret removed, the loaded package and the
// in-memory log. Built on the page call's thread from the sources given;
// no threads or locks of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/logs.h"
#include "base/json.h"
#include "base/result.h"
#include "core/device_info.h"
#include "core/package_view.h"
#include "core/status.h"

namespace app {

// Where the bundle's parts come from; each is asked at most once, in the
// bundle's order.
struct SupportSources {
  std::function<std::optional<core::DeviceInfo>()> device;
  std::function<core::Status()> status;
  std::function<base::Result<std::string>()> debug;
  std::function<base::Result<std::string>()> motorDebug;
  std::function<base::Result<base::Json>()> moduleState;      // the full state
  std::function<base::Result<base::Json>()> moduleRecording;  // the debug recording
  std::function<std::optional<core::PackageView>()> package;
  std::function<std::vector<std::string>()> logs;  // oldest first
  std::function<WallTime()> now;
};

struct SupportBundle {
  std::string text;                      // the file's bytes
  std::string name;                      // proposed file name
  std::vector<std::string> unavailable;  // the sources that could not be read, in order
};

SupportBundle BuildSupport(const SupportSources& src);

// The build target as "<os>/<architecture>" ("linux/amd64").
std::string BuildTarget();

// A log line with the value after every secret-named key masked ("password":
// "x", token=x, X-KR4-Token: x).
std::string MaskSecrets(std::string_view line);

// UTC time in RFC 3339 form with up to nine fraction digits (trailing zeros
// dropped) and "Z".
std::string UTCNano(WallTime at);

}  // namespace app
