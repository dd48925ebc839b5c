// The simulated panel's stored settings and brightness presets.
//
// What the panel offers follows its product number (flat light on products
// 1 to 4, a motor on all but 2, the motor settings of each product) and its
// capability text: named preset records ("GNPR", "SNPR") only when it holds
// "presets=1". Commands the panel does not offer are unknown to it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sim {

struct Model;

struct StoredPreset {
  bool active = false;
  std::string name;
  int value = 0;  // also what "GLPV" reads
};

struct Stored {
  // Every record has a name, also an empty slot's.
  std::array<StoredPreset, 7> presets{{{true, "Low", 512},
                                       {true, "Medium", 2048},
                                       {true, "High", 4096},
                                       {false, "Preset 4", 0},
                                       {false, "Preset 5", 0},
                                       {false, "Preset 6", 0},
                                       {false, "Preset 7", 0}}};
  std::uint32_t revision = 1;  // shared by the seven named records; every change moves it on
  bool circuitLed = true;
  // The numbered settings by get command ("GMJO", "GOBT", ...); the custom
  // open position ("GCEP") is the cover model's customOpen.
  std::map<std::string, int> values{
      {"GMJO", 300}, {"GMJC", 300}, {"GMSD", 500},  {"GCET", 100},  {"GOBT", 2000},
      {"GAOP", 4097}, {"GAMI", 500}, {"GAMA", 2500}, {"GOPU", 500}, {"GCPU", 2500},
  };
  std::array<int, 18> asiairPresets{0,    410,  820,  1230, 1640, 2050, 2460, 2870, 3280,
                                    3690, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4097};
};

// The reply to a settings, preset, reset ("RSET") or manual calibration
// ("CALM") command, or nothing when the panel does not know it.
std::optional<std::string> RespondStored(Model& model, const std::string& command);

}  // namespace sim
