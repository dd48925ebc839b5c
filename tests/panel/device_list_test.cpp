/*
 * Tests how the panel turns the backend's port list, injected network results and a devices.json
 * record file into device cards, and how it rewrites that file. Every test goes through Build,
 * which writes the optional record file into a fresh temporary data folder, sets the fake
 * backend's ports, creates a new panel over that folder and asks it for Devices. The panel is
 * created only after the file is written, so it reads the records at creation. Some tests then
 * inspect the remembered records through PanelTestAccess::known or the file itself. The helpers
 * shortSerial, panelID, preferred and setRoute are also checked directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "panel/device_list.h"
#include "panel/support.h"

namespace {

namespace fs = std::filesystem;
using panel::PanelTestAccess;
using testing_support::FakeBackend;
using testing_support::RecordingEvents;

// Builds a port with fixed vendor, product and description fields and the given name and USB
// serial. Its two flags are set the other way round from those of the possible device on
// /dev/ttyACM1 below.
core::PortInfo Kr4Port(const std::string& name, const std::string& serial) {
  return {name, "usb", true, false, "2E8A", "000A", "Orvenic KR4", serial};
}

struct Lists {
  std::vector<core::PortInfo> ports;
  std::vector<core::NetDevice> net;
  std::string devicesJson;  // "" for none
};

class DeviceList : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters inside the buffer itself and creates the folder, so
    // each test gets a data folder of its own.
    std::string pattern = (fs::temp_directory_path() / "kr4-list-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  // Removes the folder together with everything the panel wrote into it, devices.json included.
  void TearDown() override { fs::remove_all(dir); }

  std::vector<core::DeviceCard> Build(const Lists& l) {
    // An empty string writes no file, so the panel starts with no remembered devices. The
    // temporary stream is flushed and closed at the end of this statement, before the panel reads
    // the file.
    if (!l.devicesJson.empty()) std::ofstream(dir / "devices.json") << l.devicesJson;
    be->SetPorts(l.ports);
    // Any earlier panel is replaced, so a second Build in the same test reads the file as the last
    // panel left it.
    p = panel::New(be, events, dir.string(), "ua");
    // Network results are injected here instead of being discovered.
    PanelTestAccess::setNet(*p, l.net);
    auto cards = p->Devices();
    EXPECT_TRUE(cards) << cards.error().text();
    // On failure the EXPECT above has already recorded it, and an empty list makes the callers'
    // size checks fail instead of indexing nothing.
    return cards ? *cards : std::vector<core::DeviceCard>{};
  }

  fs::path dir;
  std::shared_ptr<FakeBackend> be = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p;
};

TEST_F(DeviceList, PortsDrivesAndRememberedDevices) {
  auto cards = Build({
      {Kr4Port("/dev/ttyACM0", "ab12cd34ef56"),
       {"/dev/ttyACM1", "usb", false, true, "2E8A", "000A", "Pico", ""},
       {"/dev/ttyUSB0", "usb", false, false, "0403", "6001", "FT232R", "X"},
       {"/media/u/RPI-RP2", "boot", false, false, "2E8A", "0003", "RPI-RP2", ""}},
      {},
      R"({"version":2,"devices":[{"id":"panel:OLD1","label":"KR4+","product":4,"last":"2026-01-01T00:00:00Z",)"
      R"("port":"/dev/ttyACM9","host":"kr4-old.local","route":"wifi","module":"not_fitted","name":"Roof"},)"
      R"({"id":"panel:AB12CD34EF56","label":"KR4","product":1,"firmware":"2.0.0","last":"2026-01-01T00:00:00Z",)"
      R"("port":"/dev/ttyACM0","route":"usb","module":"unknown"}]})",
  });
  // Four cards: the present panel merged with its record, the possible device, the boot drive and
  // the absent record. The port with other vendor fields and serial X produces no card.
  ASSERT_EQ(cards.size(), 4u);

  const auto& usb = cards[0];
  // The lower-case USB serial is upper-cased into the panel id. That id equals the record's id, so
  // port and record become one card.
  EXPECT_EQ(usb.ID, "panel:AB12CD34EF56");
  // Identity is the serial's last eight characters behind an ellipsis, as shortSerial shows below.
  EXPECT_EQ(usb.Identity, "…CD34EF56");
  EXPECT_EQ(usb.PanelSerial, "AB12CD34EF56");
  EXPECT_EQ(usb.Label, "KR4");  // from the record
  EXPECT_EQ(usb.Firmware, "2.0.0");
  EXPECT_EQ(usb.Conn, "usb");
  EXPECT_EQ(usb.Address, "/dev/ttyACM0");
  ASSERT_EQ(usb.Routes.size(), 1u);  // the remembered port never replaces the present one
  EXPECT_TRUE(usb.Routes[0].Present);
  EXPECT_TRUE(usb.Present && usb.Saved);
  EXPECT_FALSE(usb.Possible);

  // A port flagged as possible is keyed by its port name and gets a generic label and no identity.
  const auto& maybe = cards[1];
  EXPECT_EQ(maybe.ID, "usb:/dev/ttyACM1");
  EXPECT_EQ(maybe.Label, "New device");
  EXPECT_TRUE(maybe.Possible);
  EXPECT_EQ(maybe.Identity, "");

  const auto& boot = cards[2];
  EXPECT_EQ(boot.ID, "boot:/media/u/RPI-RP2");
  EXPECT_EQ(boot.Conn, "boot");
  EXPECT_EQ(boot.Label, "KR4 in update mode");
  EXPECT_EQ(boot.Identity, "RPI-RP2 drive");
  EXPECT_EQ(boot.Module, "");

  // The record with no matching port or network result comes last and keeps its saved route,
  // address, module and name.
  const auto& old = cards[3];
  EXPECT_EQ(old.ID, "panel:OLD1");
  EXPECT_FALSE(old.Present);
  EXPECT_TRUE(old.Saved);
  EXPECT_EQ(old.Conn, "wifi");  // the record's route, though nothing is usable
  EXPECT_EQ(old.Address, "kr4-old.local");
  EXPECT_EQ(old.Module, "not_fitted");
  EXPECT_EQ(old.Name, "Roof");
  ASSERT_EQ(old.Routes.size(), 2u);
  EXPECT_EQ(old.Routes[0].Kind, "usb");
  EXPECT_FALSE(old.Routes[0].Present);
  // A route serialises as kind, address, present and note. The remembered wifi host is listed as
  // not present.
  EXPECT_EQ(base::Dump(base::Json(old.Routes[1])), R"({"kind":"wifi","address":"kr4-old.local","present":false,"note":""})");
}

TEST_F(DeviceList, PreferredRouteFollowsAnExplicitChoice) {
  // The same setup runs twice, once without and once with the record's explicit flag.
  for (bool isExplicit : {false, true}) {
    std::string json = std::string(R"({"version":2,"devices":[{"id":"panel:S1","label":"KR4","product":1,)") +
                       R"("last":"2026-01-01T00:00:00Z","route":"usb")" + (isExplicit ? R"(,"explicit":true)" : "") +
                       "}]}";
    // The panel is reachable both ways. The USB serial s1 becomes panel:S1 after upper-casing, and
    // the network result carries the same serial.
    auto cards = Build({{Kr4Port("/dev/ttyACM0", "s1")},
                        {core::NetDevice{.Host = "10.0.0.5", .MAC = "aa:bb", .Product = 1, .Serial = "S1", .V2 = true}},
                        json});
    ASSERT_EQ(cards.size(), 1u);
    // Without the explicit flag the network route is chosen over the recorded usb route; with it
    // the recorded usb route stays. Either way usb is listed first among the routes.
    EXPECT_EQ(cards[0].Conn, isExplicit ? "usb" : "wifi");
    ASSERT_EQ(cards[0].Routes.size(), 2u);
    EXPECT_EQ(cards[0].Routes[0].Kind, "usb");
    EXPECT_EQ(cards[0].Module, "expected");
  }
}

TEST_F(DeviceList, NetworkResults) {
  // The port has an empty serial, so its card is keyed by the port name. The three network results
  // carry, in turn, serial and MAC, only a MAC and a note, and only a host.
  auto cards = Build({{Kr4Port("/dev/ttyACM0", "")},
                      {core::NetDevice{.Host = "kr4-a.local", .Name = "A", .MAC = "aa:01", .Product = 4,
                                       .Firmware = "2.1", .Serial = "SA", .V2 = true},
                       core::NetDevice{.Host = "10.0.0.9", .MAC = "aa:02", .Note = "old module firmware"},
                       core::NetDevice{.Host = "10.0.0.10"}},
                      R"({"version":2,"devices":[{"id":"wifi:AA:01","label":"KR4+","product":4,"name":"Saved",)"
                      R"("last":"2026-01-01T00:00:00Z","host":"kr4-a.local","moduleId":"aa:01","route":"wifi"}]})"});
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].ID, "usb:/dev/ttyACM0");
  // The result with serial SA takes the panel id. The record stored under its MAC, upper-case in
  // the id but lower-case in the result, is merged into that card.
  EXPECT_EQ(cards[1].ID, "panel:SA");
  EXPECT_EQ(cards[1].Label, "KR4+");
  EXPECT_EQ(cards[1].Name, "Saved");  // the record's name wins
  EXPECT_TRUE(cards[1].Saved);
  // Without a serial a card is keyed by the upper-cased MAC, and without a MAC by the host.
  EXPECT_EQ(cards[2].ID, "wifi:AA:02");
  EXPECT_EQ(cards[2].Note, "old module firmware");
  EXPECT_EQ(cards[2].Conn, "wifi");
  EXPECT_EQ(cards[3].ID, "wifi:10.0.0.10");
  // The "wifi:" record moved to the panel's card id and was saved.
  auto known = PanelTestAccess::known(*p);
  EXPECT_FALSE(known.contains("wifi:AA:01"));
  ASSERT_TRUE(known.contains("panel:SA"));
  EXPECT_EQ(known.at("panel:SA").Serial, "SA");
  std::ifstream in(dir / "devices.json");
  std::stringstream ss;
  ss << in.rdbuf();
  // The file is written with a space after each colon, so the search includes it.
  EXPECT_NE(ss.str().find("\"id\": \"panel:SA\""), std::string::npos);
}

TEST_F(DeviceList, AResultWithoutMacKeepsTheModuleIdentity) {
  // The result carries a serial but no MAC, so the record's stored moduleId has to survive the
  // merge. Its module state is still raised from unknown to expected.
  Build({{},
         {core::NetDevice{.Host = "10.0.0.5", .Serial = "S1", .V2 = true}},
         R"({"version":2,"devices":[{"id":"panel:S1","label":"KR4","product":1,"last":"x","moduleId":"AA:BB",)"
         R"("module":"unknown"}]})"});
  auto known = PanelTestAccess::known(*p);
  EXPECT_EQ(known.at("panel:S1").ModuleID, "AA:BB");
  EXPECT_EQ(known.at("panel:S1").Module, "expected");
}

TEST_F(DeviceList, AFailedPortListReturnsItsError) {
  // The flag makes the fake backend's port listing fail, and Devices passes that error up.
  be->fail = true;
  p = panel::New(be, events, dir.string(), "ua");
  auto cards = p->Devices();
  ASSERT_FALSE(cards);
  EXPECT_EQ(cards.error().text(), "listing failed");
}

TEST(DeviceListHelpers, ShortSerialAndPreferred) {
  // A serial of eight characters or fewer comes back whole.
  EXPECT_EQ(panel::shortSerial("12345678"), "12345678");
  EXPECT_EQ(panel::shortSerial("ABCDEF123456"), "…EF123456");
  // The input is two letters, one two-byte UTF-8 character and seven digits, 11 bytes in all. The
  // last eight bytes would begin inside that character, so only the seven digits follow the
  // ellipsis.
  EXPECT_EQ(panel::shortSerial("AB\xC3\xBC" "1234567"), "…1234567");  // never half a character
  // Surrounding whitespace is trimmed and the rest upper-cased before the prefix is added.
  EXPECT_EQ(panel::panelID("  ab12 "), "panel:AB12");
  core::DeviceCard c;
  // A card with no routes gives no preferred route.
  EXPECT_EQ(panel::preferred(c, "usb", false).second, false);
  c.Routes = {{"usb", "/dev/a", false, ""}, {"wifi", "h", true, "note"}};
  // The flag is false here although a wifi route exists and is marked present, so it reports more
  // than whether the kind was found.
  auto [r, ok] = panel::preferred(c, "wifi", true);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.Kind, "wifi");
  // The present usb route replaces the existing one in place. The second call, with an absent
  // route, leaves the address /dev/b.
  panel::setRoute(c, {"usb", "/dev/b", true, ""});
  panel::setRoute(c, {"usb", "/dev/c", false, ""});  // absent never replaces present
  EXPECT_EQ(c.Routes[0].Address, "/dev/b");
}

}  // namespace
