/*
 * Writes a connection's feature flags, its note and the reasons for withheld features as one JSON
 * object.
 */
#include "core/features.h"

namespace core {

void to_json(base::Json& j, const Features& f) {
  // Built key by key as an object so an empty Reasons map is written as {}.
  base::Json reasons = base::Json::object();
  for (const auto& [k, v] : f.Reasons) reasons[k] = v;
  j = base::Json{
      {"control", f.Control},
      {"settings", f.Settings},
      {"asiair", f.Asiair},
      {"calibration", f.Calibration},
      {"firmware", f.Firmware},
      {"console", f.Console},
      {"recovery", f.Recovery},
      {"namedPresets", f.NamedPresets},
      {"staging", f.Staging},
      {"moduleBridge", f.ModuleBridge},
      {"note", f.Note},
      {"reasons", std::move(reasons)},
  };
}

}  // namespace core
