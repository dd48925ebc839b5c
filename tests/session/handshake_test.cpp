/*
 * Checks the opening handshake through a table of scripted panel variants. In each case the
 * session either opens with the expected protocol, product, serials, ownership and warnings, or
 * fails with an exact error and publishes no loss and no device report. The commands the panel
 * received are compared as a prefix against the case's list. Further tests check the error for a
 * panel that never answers, and how features and their reasons follow from product, connection and
 * firmware capabilities.
 */
#include <gtest/gtest.h>

#include "session/features.h"
#include "session/fixture.h"

namespace {

using testing_support::SessionTest;

// One handshake variant, consisting of a panel script, the USB serial handed to Open, and what the
// opening must produce.
struct HandshakeCase {
  const char* name;
  std::function<void(sim::Panel&)> script;
  // Passed to Open as the USB serial, which the handshake compares with the serial the panel
  // reports.
  std::string usbSerial;
  // expectations; an empty error means the session opens
  std::string error;
  // The first commands the panel must receive, in this order.
  std::vector<std::string> commands;
  std::string protocol;
  int product = 1;
  std::string panelSerial;
  std::string bootId;
  // -1 is the ownership expected when GOWN is not read or its reply fails.
  std::int64_t ownership = -1;
  // Exactly the warn-kind log lines the opening must produce, in order.
  std::vector<std::string> warnings;
};

class Handshake : public SessionTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, OpensOrFailsAsThePanelAnswers) {
  const HandshakeCase& c = GetParam();
  // The script runs before Open so that it shapes the answers the handshake reads.
  if (c.script) c.script(panel);
  auto opened = Open(c.usbSerial);
  std::string where = panel.path();
  if (!c.error.empty()) {
    ASSERT_FALSE(opened);
    std::string want = c.error;
    // Only the first "%s" is replaced.
    if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, where);
    EXPECT_EQ(opened.error().text(), want);
    EXPECT_TRUE(recorder->Losses().empty());
    // A failed open must not report a device.
    EXPECT_TRUE(recorder->Devices().empty());
  } else {
    ASSERT_TRUE(opened) << opened.error().text();
    s = *opened;
    core::DeviceInfo d = s->Device();
    EXPECT_EQ(core::ProtocolText(d.Protocol), c.protocol);
    EXPECT_EQ(d.Product, c.product);
    EXPECT_EQ(d.PanelSerial, c.panelSerial);
    EXPECT_EQ(d.BootID, c.bootId);
    // Device capabilities exist only after a v2 handshake.
    EXPECT_EQ(d.DevCaps.has_value(), c.protocol == "v2");
    EXPECT_EQ(s->Status().Ownership, c.ownership);
    EXPECT_EQ(d.Board, "Orvenic.KR4");
    EXPECT_EQ(d.Firmware, "2.0.1");
    EXPECT_EQ(d.Conn, core::ConnKind::USB);
    EXPECT_EQ(d.ID, "usb:test");
    ASSERT_FALSE(recorder->Devices().empty());
  }
  std::vector<std::string> handshake = CommandsFrom(0);
  // The panel's list is cut to the expected length, so commands sent after the handshake, such as
  // the first poll, are ignored; a shorter list still fails the comparison.
  handshake.resize(std::min(handshake.size(), c.commands.size()));
  EXPECT_EQ(handshake, c.commands);
  std::vector<std::string> warnings;
  for (const auto& l : recorder->Logs()) {
    if (l.Kind == "warn") warnings.push_back(l.Text);
  }
  EXPECT_EQ(warnings, c.warnings);
}

// The v2 handshake also reads GSID, GBID and GOWN, which the legacy one skips.
const std::vector<std::string> kV2 = {"GFRM", "GPRD", "GCAP", "GSID", "GBID", "GOWN", "GACC"};
const std::vector<std::string> kLegacy = {"GFRM", "GPRD", "GCAP", "GACC"};

// In the v2 case the USB serial differs from the panel serial only in letter case and no warning
// is expected, while "OTHER-1" in serialDiffers does produce one. The legacy cases take the USB
// serial as the panel serial and read no ownership. A refused GPRD ends the opening, while an
// unknown GPRD means product 1.
INSTANTIATE_TEST_SUITE_P(
    Variants, Handshake,
    ::testing::Values(
        HandshakeCase{"v2", nullptr, "kr4-000123", "", kV2, "v2", 1, "KR4-000123", "5e1d7a02", 1, {}},
        HandshakeCase{"product3", [](sim::Panel& p) { p.Edit([](sim::Model& m) { m.product = 3; }); }, "", "", kV2,
                      "v2", 3, "KR4-000123", "5e1d7a02", 1, {}},
        HandshakeCase{"legacyGcapUnknown", [](sim::Panel& p) { p.Unknown("GCAP"); }, "USB42", "", kLegacy, "legacy",
                      1, "USB42", "", -1, {}},
        HandshakeCase{"version1", [](sim::Panel& p) { p.Edit([](sim::Model& m) { m.capabilities = "v=1,bridge=1"; }); },
                      "USB42", "", kLegacy, "legacy", 1, "USB42", "", -1,
                      {"[GCAP] returned \"v=1,bridge=1\" — treating the panel as legacy firmware"}},
        HandshakeCase{"gprdUnknownIsProduct1", [](sim::Panel& p) { p.Unknown("GPRD"); }, "", "", kV2, "v2", 1,
                      "KR4-000123", "5e1d7a02", 1, {}},
        HandshakeCase{"gprdRefused", [](sim::Panel& p) { p.Answer("GPRD", "!(busy)"); }, "", "device refused: busy",
                      {"GFRM", "GPRD"}},
        HandshakeCase{"gsidFails", [](sim::Panel& p) { p.Answer("GSID", "(!555)"); }, "",
                      "the panel on %s did not report its serial ([GSID]): device error !555",
                      {"GFRM", "GPRD", "GCAP", "GSID"}},
        HandshakeCase{"gsidEmpty", [](sim::Panel& p) { p.Answer("GSID", "(  )"); }, "",
                      "the panel on %s did not report its serial ([GSID])", {"GFRM", "GPRD", "GCAP", "GSID"}},
        HandshakeCase{"gbidAndGownFail",
                      [](sim::Panel& p) {
                        // A device error for GBID and a non-numeric GOWN both still let the
                        // session open, with an empty boot ID and ownership -1.
                        p.Answer("GBID", "(!100)");
                        p.Answer("GOWN", "(x)");
                      },
                      "", "", kV2, "v2", 1, "KR4-000123", "", -1, {}},
        HandshakeCase{"serialDiffers", nullptr, "OTHER-1", "", kV2, "v2", 1, "KR4-000123", "5e1d7a02", 1,
                      {"USB serial OTHER-1 differs from the panel serial KR4-000123; using the panel serial"}},
        HandshakeCase{"foreignBoard",
                      [](sim::Panel& p) { p.Edit([](sim::Model& m) { m.board = "Acme.Widget"; }); }, "",
                      "the device on %s is not a Orvenic KR4 (\"board=Acme.Widget,version=2.0.1\")", {"GFRM"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, SilentPanelIsNotAKr4) {
  panel.Inject("GFRM", sim::Fault{sim::Fault::Drop});
  auto opened = Open();
  ASSERT_FALSE(opened);
  // The GFRM time-out quoted in the error is 1.5s.
  EXPECT_EQ(opened.error().text(), "no KR4 answers on " + panel.path() + ": no reply to [GFRM] within 1.5s");
}

TEST_F(SessionTest, FeaturesFollowProductAndFirmware) {
  panel.Edit([](sim::Model& m) {
    m.product = 2;
    // Product 2 with staging=0 leaves staging off and, with it, calibration, as the reasons below
    // show.
    m.capabilities = "v=2,presets=1,staging=0,bridge=1";
  });
  s = OpenOrDie();
  ASSERT_TRUE(s);
  core::Features f = s->Device().Features;
  EXPECT_TRUE(f.Control && f.Settings && f.Asiair && f.Firmware && f.Console && f.Recovery);
  EXPECT_FALSE(f.Calibration);
  EXPECT_TRUE(f.NamedPresets);
  EXPECT_FALSE(f.Staging);
  EXPECT_TRUE(f.ModuleBridge);
  // Reasons are listed only for features that are off.
  std::map<std::string, std::string> want = {{"calibration", "WJ6 has no motor"},
                                             {"staging", "this firmware does not stage updates"}};
  EXPECT_EQ(f.Reasons, want);
  // The reasons map serializes as a JSON object with its keys in sorted order.
  EXPECT_EQ(base::Dump(base::Json(s->Device())["features"]["reasons"]),
            R"({"calibration":"WJ6 has no motor","staging":"this firmware does not stage updates"})");
}

TEST(Features, ReasonsWithoutCapabilities) {
  // Without device capabilities, namedPresets is explained by the protocol, and recovery by the
  // Wi-Fi connection.
  auto f = session::Features(core::ConnKind::WiFi, kr4::CapsOf(1), std::nullopt);
  EXPECT_EQ(f.Reasons.at("namedPresets"), "needs panel firmware with protocol v2 (newer than 1.0.14.2)");
  EXPECT_EQ(f.Reasons.at("recovery"), "recovery needs a USB connection");
  kr4::DeviceCaps caps;
  caps.Bridge = true;
  // The bridge flag alone is not enough over Wi-Fi, and over USB a false flag gives its own
  // reason.
  EXPECT_EQ(session::Features(core::ConnKind::WiFi, kr4::CapsOf(1), caps).Reasons.at("moduleBridge"),
            "the module mailbox is used over USB only");
  caps.Bridge = false;
  EXPECT_EQ(session::Features(core::ConnKind::USB, kr4::CapsOf(1), caps).Reasons.at("moduleBridge"),
            "this firmware has no module mailbox");
  // With every capability set and a USB connection, no reason is left, and the empty map
  // serializes as "{}".
  auto all = session::Features(core::ConnKind::USB, kr4::CapsOf(1), kr4::DeviceCaps{.Bridge = true, .Staging = true, .Presets = true});
  EXPECT_TRUE(all.Reasons.empty());
  EXPECT_EQ(base::Dump(base::Json(all)["reasons"]), "{}");
}

}  // namespace
