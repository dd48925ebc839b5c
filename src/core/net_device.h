// One Wi-Fi module found by a network search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace core {

struct NetDevice {
  std::string Host;
  std::string Name;
  std::string MAC;
  std::string Version;
  int Product = 0;
  std::string Firmware;
  std::string Serial;
  std::uint32_t BootID = 0;
  bool V2 = false;
  std::string Note;  // why the module cannot be used yet; empty when it can

  friend bool operator==(const NetDevice&, const NetDevice&) = default;
};

void to_json(base::Json& j, const NetDevice& d);

// What a network search hands back: every module in the order first found,
// and the search's error, which may come together with modules.
struct NetFound {
  std::vector<NetDevice> Devices;
  std::optional<base::Error> Err;
};

}  // namespace core
