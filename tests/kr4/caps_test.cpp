/*
 * Tests the product capability table: each product number's name and feature flags, and the
 * fallback record for any number without its own row. The JSON tests pin the written field order,
 * an empty motor field list written as an array, a lossless round trip and lenient reading of
 * mistyped members.
 */
#include "kr4/caps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace {

using Fields = std::vector<std::string>;

// Takes the arguments in the Caps aggregate's field order, so a swapped pair of bools here would
// quietly test the wrong flag.
kr4::Caps Row(int product, std::string name, bool known, bool motor, bool sts, bool light, bool heater,
              bool manualCal, bool asiairLight, bool asiairMotor, Fields fields) {
  return kr4::Caps{product, std::move(name), known,       motor,       sts,
                   light,   heater,          manualCal,   asiairLight, asiairMotor,
                   std::move(fields)};
}

TEST(CapsOf, ProductTable) {
  // Numbers outside 1 to 5 share one fallback: not known, motor and light on, everything else off,
  // and only settleMs as a motor field.
  const Fields unknownFields{"settleMs"};
  const kr4::Caps want[] = {
      Row(1, "KR4", true, true, false, true, true, true, true, true,
          {"openingOffset", "closingOffset", "settleMs", "customOpen", "customOpenCurrent", "obstacle"}),
      Row(2, "WJ6", true, false, false, true, false, false, true, false, {}),
      Row(3, "VUV4", true, true, true, true, true, false, true, true, {"settleMs"}),
      Row(4, "KR4+", true, true, true, true, true, false, true, true, {"settleMs", "customOpen", "obstacle"}),
      Row(5, "RIV4", true, true, true, false, false, false, false, true, {"settleMs", "customOpen", "obstacle"}),
      Row(0, "KR4 (unknown type)", false, true, false, true, false, false, false, false, unknownFields),
      Row(-1, "KR4 (unknown type)", false, true, false, true, false, false, false, false, unknownFields),
      Row(6, "KR4 (unknown type)", false, true, false, true, false, false, false, false, unknownFields),
      Row(1000, "KR4 (unknown type)", false, true, false, true, false, false, false, false, unknownFields),
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.Product);
    EXPECT_EQ(kr4::CapsOf(w.Product), w);
    EXPECT_EQ(kr4::ProductName(w.Product), w.Name);
  }
}

// For known products the asiair flags are not set on their own: each equals the product's Light or
// Motor flag.
TEST(CapsOf, AsiairFlagsFollowTheProductsOwnMotorAndLight) {
  for (int p = 1; p <= 5; ++p) {
    kr4::Caps c = kr4::CapsOf(p);
    EXPECT_EQ(c.AsiairLight, c.Light) << p;
    EXPECT_EQ(c.AsiairMotor, c.Motor) << p;
  }
}

TEST(CapsJson, EveryFieldInOrderAndEmptyMotorFieldsIsAnArray) {
  EXPECT_EQ(base::Dump(base::Json(kr4::CapsOf(2))),
            R"J({"product":2,"name":"WJ6","known":true,"motor":false,"sts":false,"light":true,"heater":false,)J"
            R"J("manualCal":false,"asiairLight":true,"asiairMotor":false,"motorFields":[]})J");
  EXPECT_EQ(base::Dump(base::Json(kr4::CapsOf(-1))),
            R"J({"product":-1,"name":"KR4 (unknown type)","known":false,"motor":true,"sts":false,"light":true,)J"
            R"J("heater":false,"manualCal":false,"asiairLight":false,"asiairMotor":false,"motorFields":["settleMs"]})J");
  // A default record is written the same way: never null.
  EXPECT_EQ(base::Json(kr4::Caps{})["motorFields"], base::Json::array());
}

TEST(CapsJson, RoundTripAndLenientRead) {
  for (int p = -1; p <= 6; ++p) {
    kr4::Caps c = kr4::CapsOf(p);
    EXPECT_EQ(base::Json(c).get<kr4::Caps>(), c) << p;
  }
  // A mistyped product reads as 0 and a null motorFields as empty, while the well-typed name and
  // motor still read.
  base::Json j = base::Json::parse(R"J({"product":"x","name":"A","motorFields":null,"motor":true})J");
  kr4::Caps c = j.get<kr4::Caps>();
  EXPECT_EQ(c.Product, 0);
  EXPECT_EQ(c.Name, "A");
  EXPECT_TRUE(c.Motor);
  EXPECT_TRUE(c.MotorFields.empty());
}

}  // namespace
