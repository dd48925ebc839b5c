/*
 * Maps a panel's product number to its capabilities through a fixed table of five rows, gives the
 * model name from the same table, and converts capabilities to and from JSON. CapsOf and
 * ProductName both look up RowOf, so any number outside 1 to 5 gets the unknown name from both.
 */
#include "kr4/caps.h"

#include "kr4/json_read.h"

namespace kr4 {
namespace {

constexpr const char* kUnknownName = "KR4 (unknown type)";

struct Row {
  const char* name;
  bool motor, sts, light, heater, manualCal;
  std::vector<std::string> motorFields;
};

// The rows of products 1 to 5; nullptr for any other number.
const Row* RowOf(int product) {
  // Element k-1 holds product k (1 KR4, 2 WJ6, 3 VUV4, 4 KR4+, 5 RIV4), so the order of this array
  // is the product numbering.
  static const Row rows[] = {
      {"KR4", true, false, true, true, true,
       {"openingOffset", "closingOffset", "settleMs", "customOpen", "customOpenCurrent", "obstacle"}},
      {"WJ6", false, false, true, false, false, {}},
      {"VUV4", true, true, true, true, false, {"settleMs"}},
      {"KR4+", true, true, true, true, false, {"settleMs", "customOpen", "obstacle"}},
      {"RIV4", true, true, false, false, false, {"settleMs", "customOpen", "obstacle"}},
  };
  if (product < 1 || product > 5) return nullptr;
  return &rows[product - 1];
}

}  // namespace

Caps CapsOf(int product) {
  Caps c;
  c.Product = product;
  const Row* row = RowOf(product);
  if (row == nullptr) {
    // The ASIAIR flags follow the product's own Motor and Light, which an
    // unknown product does not have; Motor and Light are then forced on.
    c.Name = kUnknownName;
    c.Motor = true;
    c.Light = true;
    // Known, STS, Heater, ManualCal and both ASIAIR flags keep their false defaults.
    c.MotorFields = {"settleMs"};
    return c;
  }
  c.Name = row->name;
  c.Known = true;
  c.Motor = row->motor;
  c.STS = row->sts;
  c.Light = row->light;
  c.Heater = row->heater;
  c.ManualCal = row->manualCal;
  // The ASIAIR flags copy the row's light and motor flags; RIV4 (5), for example, gets AsiairMotor
  // true and AsiairLight false.
  c.AsiairLight = row->light;
  c.AsiairMotor = row->motor;
  c.MotorFields = row->motorFields;
  return c;
}

std::string ProductName(int product) {
  const Row* row = RowOf(product);
  return row != nullptr ? row->name : kUnknownName;
}

void to_json(base::Json& j, const Caps& c) {
  // Starting from an empty object discards whatever j held before.
  j = base::Json::object();
  j["product"] = c.Product;
  j["name"] = c.Name;
  j["known"] = c.Known;
  j["motor"] = c.Motor;
  j["sts"] = c.STS;
  j["light"] = c.Light;
  j["heater"] = c.Heater;
  j["manualCal"] = c.ManualCal;
  j["asiairLight"] = c.AsiairLight;
  j["asiairMotor"] = c.AsiairMotor;
  j["motorFields"] = base::Json::array();
  for (const auto& f : c.MotorFields) j["motorFields"].push_back(f);
}

void from_json(const base::Json& j, Caps& c) {
  using json_read::Member;
  Member(j, "product", c.Product);
  Member(j, "name", c.Name);
  Member(j, "known", c.Known);
  Member(j, "motor", c.Motor);
  Member(j, "sts", c.STS);
  Member(j, "light", c.Light);
  Member(j, "heater", c.Heater);
  Member(j, "manualCal", c.ManualCal);
  Member(j, "asiairLight", c.AsiairLight);
  Member(j, "asiairMotor", c.AsiairMotor);
  Member(j, "motorFields", c.MotorFields);
}

}  // namespace kr4
