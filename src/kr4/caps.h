// What a panel of a given product number can do.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace kr4 {

struct Caps {
  int Product = 0;           // the product number the panel reported
  std::string Name;          // model name from the product table
  bool Known = false;        // the product number is 1 to 5
  bool Motor = false;        // motorised cover
  bool STS = false;          // the cover motor is a serial-bus servo
  bool Light = false;        // flat light
  bool Heater = false;       // heater
  bool ManualCal = false;    // cover end positions can be set by hand
  bool AsiairLight = false;  // light can be driven from an ASIAIR
  bool AsiairMotor = false;  // cover can be driven from an ASIAIR
  std::vector<std::string> MotorFields;  // motor settings keys offered, in order

  bool operator==(const Caps&) const = default;
};

// The product table: the capabilities of product number `product`. Any
// number other than 1 to 5 gives the unknown-product row (motor and light,
// no ASIAIR control, only "settleMs").
Caps CapsOf(int product);

// The model name of the product table ("KR4 (unknown type)" for any number
// other than 1 to 5).
std::string ProductName(int product);

// JSON form: every field, in field order; motorFields is [] when empty.
void to_json(base::Json& j, const Caps& c);
// Lenient: missing or mistyped members keep their defaults.
void from_json(const base::Json& j, Caps& c);

}  // namespace kr4
