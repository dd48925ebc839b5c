/*
 * Tests the KR4 error values: the text for each device error code, refusals, and whether an
 * error's kind and code can still be found after wrapping. TwiceWrapped nests an error two levels
 * deep with %w, and the checks show that IsUnknown, IsCode and IsConflict look through that
 * wrapping, while a %v wrap or a plain error with the same text loses the kind.
 */
#include "kr4/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"

namespace {

base::Error TwiceWrapped(const base::Error& e) {
  // Both layers use %w, so the inner DeviceError or Refused stays reachable to As and the Is
  // helpers.
  return base::Errorf("connect: %w", base::Errorf("[GCAP]: %w", e));
}

TEST(DeviceError, Texts) {
  struct Case {
    std::string code, text;
  } const cases[] = {
      {"100", "unknown command (!100)"},
      {"200", "firmware upload failed: checksum mismatch (!200)"},
      {"201", "firmware upload failed: file too short (transfer interrupted) (!201)"},
      {"202", "firmware upload failed: file too long (!202)"},
      {"300", "automatic calibration failed: current measurement failed (!300)"},
      {"400", "configuration backup could not be saved (!400)"},
      {"401", "configuration backup could not be read (!401)"},
      {"555", "device error !555"},
      {"999", "device error !999"},
      {"", "device error !"},
  };
  // Codes without a message, the empty one included, fall back to device error !<code>.
  for (const auto& c : cases) {
    base::Error e = kr4::NewDeviceError(c.code);
    EXPECT_EQ(e.text(), c.text);
    const auto* d = base::As<kr4::DeviceError>(e);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Code, c.code);
  }
  // The bare message has no code suffix, and a code with no message gives an empty string.
  EXPECT_EQ(kr4::ErrCodeMessage("100"), "unknown command");
  EXPECT_EQ(kr4::ErrCodeMessage("101"), "");
}

TEST(Refused, Text) {
  base::Error e = kr4::NewRefused("busy");
  EXPECT_EQ(e.text(), "device refused: busy");
  const auto* r = base::As<kr4::Refused>(e);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Reason, "busy");
  EXPECT_EQ(base::As<kr4::DeviceError>(e), nullptr);
}

TEST(Errors, IdentityThroughTwoLevelsOfWrapping) {
  base::Error unknown = TwiceWrapped(kr4::NewDeviceError("100"));
  EXPECT_EQ(unknown.text(), "connect: [GCAP]: unknown command (!100)");
  EXPECT_TRUE(kr4::IsUnknown(unknown));
  EXPECT_TRUE(kr4::IsCode(unknown, "100"));
  // The whole code must match: neither a prefix nor a longer code counts.
  EXPECT_FALSE(kr4::IsCode(unknown, "10"));
  EXPECT_FALSE(kr4::IsCode(unknown, "1000"));
  EXPECT_FALSE(kr4::IsConflict(unknown));

  base::Error short201 = TwiceWrapped(kr4::NewDeviceError("201"));
  EXPECT_TRUE(kr4::IsCode(short201, "201"));
  EXPECT_FALSE(kr4::IsUnknown(short201));

  // conflict is found anywhere in a refusal's reason, in any letter case, but not with a space
  // inside it.
  for (const char* reason : {"conflict", "CONFLICT with open cover", "preset Conflict", "xconflictx"}) {
    SCOPED_TRACE(reason);
    base::Error e = TwiceWrapped(kr4::NewRefused(reason));
    EXPECT_TRUE(kr4::IsConflict(e));
    EXPECT_FALSE(kr4::IsUnknown(e));
  }
  EXPECT_FALSE(kr4::IsConflict(TwiceWrapped(kr4::NewRefused("busy"))));
  EXPECT_FALSE(kr4::IsConflict(TwiceWrapped(kr4::NewRefused("confl ict"))));
  // A refusal whose reason is 100 is not a device error.
  EXPECT_FALSE(kr4::IsUnknown(TwiceWrapped(kr4::NewRefused("100"))));
  // Only wrapping with %w keeps the identity; same text is not enough.
  EXPECT_FALSE(kr4::IsUnknown(base::Errorf("x: %v", kr4::NewDeviceError("100"))));
  EXPECT_FALSE(kr4::IsUnknown(base::Error("unknown command (!100)")));
}

}  // namespace
