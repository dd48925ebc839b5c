/*
 * Holds the eleven settings rows and the availability tests they point at; FindSettingField looks
 * rows up by key for the settings planner. Rows whose set command is empty are read but never
 * planned for writing.
 */
#include "session/settings_table.h"

#include <algorithm>

namespace session {

// Offered on every product, whatever the caps.
bool always(const kr4::Caps&, std::string_view) { return true; }
// Offered whenever the product has a motor; the key is ignored, so every row using this test gets
// the same answer.
bool motor(const kr4::Caps& caps, std::string_view) { return caps.Motor; }
// Offered per row: only keys listed in the product's MotorFields, compared by exact text.
bool motorField(const kr4::Caps& caps, std::string_view key) {
  return std::find(caps.MotorFields.begin(), caps.MotorFields.end(), key) != caps.MotorFields.end();
}

using S = core::Settings;

// clang-format off
const std::array<SettingField, 11> settingFields{{
    {"openingOffset",     "GMJO", "SMJO", 0, 800,   0,   &S::OpeningOffset,     motorField, "Motor opening offset",          "opening_offset"},
    {"closingOffset",     "GMJC", "SMJC", 0, 800,   0,   &S::ClosingOffset,     motorField, "Motor closing offset",          "closing_offset"},
    {"settleMs",          "GMSD", "SMSD", 0, 2000,  0,   &S::SettleMs,          motorField, "Motor settle time",             "settle_ms"},
    {"customOpen",        "GCEP", "SCEP", 0, 180,   0,   &S::CustomOpen,        motorField, "Custom open position",          "custom_open"},
    {"customOpenCurrent", "GCET", "SCET", 20, 400,  0,   &S::CustomOpenCurrent, motorField, "Custom open current threshold", "custom_open_current"},
    {"obstacle",          "GOBT", "SOBT", 0, 4000,  500, &S::Obstacle,          motorField, "Obstacle detection threshold",  "obstacle"},
    {"asiairOff",         "GAOP", "SAOP", 0, 4097,  0,   &S::AsiairOff,         always,     "ASIAIR port-off action",        "asiair_off"},
    {"asiairMin",         "GAMI", "SAMI", 0, 40000, 0,   &S::AsiairMin,         always,     "ASIAIR minimum pulse",          ""},
    {"asiairMax",         "GAMA", "SAMA", 0, 40000, 0,   &S::AsiairMax,         always,     "ASIAIR maximum pulse",          ""},
    {"openedPulse",       "GOPU", "",     0, 5000,  0,   &S::OpenedPulse,       motor,      "Open end position",             ""},
    {"closedPulse",       "GCPU", "",     0, 5000,  0,   &S::ClosedPulse,       motor,      "Closed end position",           ""},
}};
// clang-format on

const SettingField* FindSettingField(std::string_view key) {
  // A linear scan over the eleven rows; keys are unique in the table, so the first match is the
  // only one.
  for (const auto& f : settingFields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

}  // namespace session
