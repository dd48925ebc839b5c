/*
 * Tests ParseCaps, which turns a comma-separated key=value capability line into a DeviceCaps
 * record plus an ok flag that depends on a v key being present. Each table case states only how
 * its result differs from a default record, through a function applied to one, and Raw keeps every
 * parsed pair as text. Further tests check the UsbBulkV2 condition and the JSON form, with its
 * fixed field order and a default brightness maximum of 4096.
 */
#include "kr4/device_caps.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json.h"

namespace {

// Each case gives the input line, the expected ok flag and the edits that turn a default record
// into the expected one.
struct CapsCase {
  std::string name;
  std::string in;
  bool ok;
  std::function<void(kr4::DeviceCaps&)> want;  // applied to a default record
};

TEST(ParseCaps, Table) {
  using R = std::map<std::string, std::string>;
  const CapsCase cases[] = {
      {"legacy v=1", "v=1,bridge=1", true,
       [](kr4::DeviceCaps& c) {
         c.V = 1;
         c.Bridge = true;
         c.Raw = R{{"v", "1"}, {"bridge", "1"}};
       }},
      {"spaces, presets and heater modes", "v=2, presets = 1 ,heater=0|x|2", true,
       [](kr4::DeviceCaps& c) {
         c.V = 2;
         c.Presets = true;
         // The unreadable x is dropped from the heater list rather than read as 0.
         c.HeaterModes = {0, 2};
         c.Raw = R{{"v", "2"}, {"presets", "1"}, {"heater", "0|x|2"}};
       }},
      {"brightness_min without brightness_max", "v=2,brightness_min=100", true,
       [](kr4::DeviceCaps& c) {
         // BrightnessMin keeps its default: a minimum without a maximum is not applied, though Raw
         // still keeps the pair.
         c.V = 2;
         c.Raw = R{{"v", "2"}, {"brightness_min", "100"}};
       }},
      {"brightness_max without brightness_min", "v=2,brightness_max=1000", true,
       [](kr4::DeviceCaps& c) {
         c.V = 2;
         // A maximum on its own is applied.
         c.BrightnessMax = 1000;
         c.Raw = R{{"v", "2"}, {"brightness_max", "1000"}};
       }},
      {"unreadable brightness_min", "v=2,brightness_min=x,brightness_max=255", true,
       [](kr4::DeviceCaps& c) {
         c.V = 2;
         // The unreadable minimum stays at its default while the readable maximum is taken.
         c.BrightnessMax = 255;
         c.Raw = R{{"v", "2"}, {"brightness_min", "x"}, {"brightness_max", "255"}};
       }},
      {"no v", "bridge=1,bulk=2", false,
       [](kr4::DeviceCaps& c) { c.Raw = R{{"bridge", "1"}, {"bulk", "2"}}; }},
      {"no v, keys are case-sensitive", "V=2", false, [](kr4::DeviceCaps& c) { c.Raw = R{{"V", "2"}}; }},
      {"empty", "", false, [](kr4::DeviceCaps&) {}},
      {"full v2",
       "v=2,bridge=1,bulk=2,bulk_window=8,bulk_baud_max=921600,component_stream=1,upload_bulk=1,staging=1,guard=1,"
       "presets=1,brightness_min=0,brightness_max=4095,heater=0|1|2",
       true,
       [](kr4::DeviceCaps& c) {
         c.V = 2;
         c.Bridge = true;
         c.Bulk = 2;
         c.BulkWindow = 8;
         c.BulkBaudMax = 921600;
         c.ComponentStream = c.UploadBulk = c.Staging = c.Guard = c.Presets = true;
         // brightness_min=0 equals the default, so only BrightnessMax needs setting.
         c.BrightnessMax = 4095;
         c.HeaterModes = {0, 1, 2};
         c.Raw = R{{"v", "2"},
                   {"bridge", "1"},
                   {"bulk", "2"},
                   {"bulk_window", "8"},
                   {"bulk_baud_max", "921600"},
                   {"component_stream", "1"},
                   {"upload_bulk", "1"},
                   {"staging", "1"},
                   {"guard", "1"},
                   {"presets", "1"},
                   {"brightness_min", "0"},
                   {"brightness_max", "4095"},
                   {"heater", "0|1|2"}};
       }},
      {"unreadable numbers count as 0, flags need exactly 1", "v=x,bridge=yes,bulk=2.5,guard=2,staging=+1,presets=01",
       true,
       [](kr4::DeviceCaps& c) {
         // +1 and 01 read as the number 1 and set their flags, while yes and 2 do not; v=x and
         // bulk=2.5 stay 0, yet ok holds because a v key is present.
         c.Staging = true;
         c.Presets = true;
         c.Raw = R{{"v", "x"}, {"bridge", "yes"}, {"bulk", "2.5"}, {"guard", "2"}, {"staging", "+1"}, {"presets", "01"}};
       }},
      {"later key replaces, entries without = skipped, value split at first =", "v=1,junk,v=3,x=a=b,,", true,
       [](kr4::DeviceCaps& c) {
         // The second v wins, junk and the empty entries vanish, and x keeps a=b whole because
         // only the first = splits.
         c.V = 3;
         c.Raw = R{{"v", "3"}, {"x", "a=b"}};
       }},
      {"empty heater", "v=2,heater=", true,
       [](kr4::DeviceCaps& c) {
         // An empty heater value leaves HeaterModes empty while Raw keeps the empty string.
         c.V = 2;
         c.Raw = R{{"v", "2"}, {"heater", ""}};
       }},
      {"heater parts trimmed, negatives read", "v=2,heater= 3 | -1 || 4", true,
       [](kr4::DeviceCaps& c) {
         c.V = 2;
         // Each part is trimmed, -1 is kept, and the empty part between || is dropped.
         c.HeaterModes = {3, -1, 4};
         c.Raw = R{{"v", "2"}, {"heater", "3 | -1 || 4"}};
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [caps, ok] = kr4::ParseCaps(tc.in);
    kr4::DeviceCaps want;
    tc.want(want);
    EXPECT_EQ(ok, tc.ok);
    // On mismatch the parsed record is printed as JSON to show every field.
    EXPECT_EQ(caps, want) << base::Dump(base::Json(caps));
  }
}

TEST(DeviceCaps, UsbBulkV2) {
  // bridge=1, bulk=2, a window of 4 and component_stream=1 pass; bridge=0, bulk=1, a window of 3,
  // no component_stream or a default record each fail.
  EXPECT_TRUE(kr4::ParseCaps("v=2,bridge=1,bulk=2,bulk_window=4,component_stream=1").Caps.UsbBulkV2());
  EXPECT_FALSE(kr4::ParseCaps("v=2,bridge=0,bulk=2,bulk_window=4,component_stream=1").Caps.UsbBulkV2());
  EXPECT_FALSE(kr4::ParseCaps("v=2,bridge=1,bulk=1,bulk_window=4,component_stream=1").Caps.UsbBulkV2());
  EXPECT_FALSE(kr4::ParseCaps("v=2,bridge=1,bulk=2,bulk_window=3,component_stream=1").Caps.UsbBulkV2());
  EXPECT_FALSE(kr4::ParseCaps("v=2,bridge=1,bulk=2,bulk_window=4").Caps.UsbBulkV2());
  EXPECT_FALSE(kr4::DeviceCaps{}.UsbBulkV2());
}

TEST(DeviceCapsJson, FieldOrderSortedRawAndEmptyHeaterModes) {
  auto [caps, ok] = kr4::ParseCaps("v=2,zeta=1,bridge=1,alpha=x");
  ASSERT_TRUE(ok);
  // The unknown keys zeta and alpha live only in Raw, whose keys are written sorted, unlike the
  // fixed order of the named fields.
  EXPECT_EQ(base::Dump(base::Json(caps)),
            R"({"v":2,"bridge":true,"bulk":0,"bulkWindow":0,"bulkBaudMax":0,"componentStream":false,)"
            R"("uploadBulk":false,"staging":false,"guard":false,"presets":false,"brightnessMin":0,)"
            R"("brightnessMax":4096,"heaterModes":[],"raw":{"alpha":"x","bridge":"1","v":"2","zeta":"1"}})");
  // A default record writes raw as an empty object, not null.
  EXPECT_EQ(base::Json(kr4::DeviceCaps{})["raw"], base::Json::object());
}

TEST(DeviceCapsJson, RoundTrip) {
  auto [caps, ok] = kr4::ParseCaps("v=2,bridge=1,bulk=2,bulk_window=8,heater=0|2,brightness_max=100,brightness_min=5");
  ASSERT_TRUE(ok);
  EXPECT_EQ(base::Json(caps).get<kr4::DeviceCaps>(), caps);
  // Reading an empty object gives the default record, whose BrightnessMax is 4096, not 0.
  kr4::DeviceCaps fromEmpty = base::Json::object().get<kr4::DeviceCaps>();
  EXPECT_EQ(fromEmpty, kr4::DeviceCaps{});
  EXPECT_EQ(fromEmpty.BrightnessMax, 4096);
}

}  // namespace
