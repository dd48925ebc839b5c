// The network search for real, discovery broadcast included, inside a
// private network namespace that netns_run.sh makes for this program: a
// veth pair v0/v1 with 10.77.0.1 to .4 on v0 and the default route on v0,
// so nothing sent here can leave the namespace.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "panel/panel.h"
#include "panel/support.h"
#include "real/real.h"
#include "sim/wifi_module.h"
#include "support/temp_dir.h"
#include "wifi/search.h"

using namespace std::chrono_literals;

namespace {

// Refuses to run anywhere but in the namespace the wrapper made: only lo,
// v0 and v1 may exist.
bool InPrivateNamespace() {
  if (std::getenv("KR4_NETNS") == nullptr) return false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool ok = true;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    const std::string name = a->ifa_name;
    if (name != "lo" && name != "v0" && name != "v1") ok = false;
  }
  freeifaddrs(list);
  return ok;
}

int UdpSocket(const char* address, int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Answers each discovery request: {"AlpacaPort":80} from 10.77.0.2 and
// 10.77.0.3, {"AlpacaPort":11111} from 10.77.0.4.
class Responder {
 public:
  Responder() {
    listen_ = UdpSocket("0.0.0.0", wifi::kDiscoveryPort);
    from_[0] = UdpSocket("10.77.0.2", 0);
    from_[1] = UdpSocket("10.77.0.3", 0);
    from_[2] = UdpSocket("10.77.0.4", 0);
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    for (int fd : {listen_, from_[0], from_[1], from_[2]}) close(fd);
  }
  bool ok() const { return listen_ >= 0 && from_[0] >= 0 && from_[1] >= 0 && from_[2] >= 0; }
  int requests() const { return requests_.load(); }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[64];
      sockaddr_in src{};
      socklen_t len = sizeof src;
      ssize_t n = recvfrom(listen_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
      if (n != 16 || std::string_view(buf, 16) != wifi::kDiscoveryRequest) continue;
      ++requests_;
      const std::string good = R"({"AlpacaPort":80,"ServerName":"x"})", other = R"({"AlpacaPort":11111})";
      sendto(from_[0], good.data(), good.size(), 0, reinterpret_cast<sockaddr*>(&src), len);
      sendto(from_[1], good.data(), good.size(), 0, reinterpret_cast<sockaddr*>(&src), len);
      sendto(from_[2], other.data(), other.size(), 0, reinterpret_cast<sockaddr*>(&src), len);
    }
  }
  int listen_ = -1;
  int from_[3] = {-1, -1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InPrivateNamespace()) GTEST_SKIP() << "runs only inside the private network namespace of netns_run.sh";
    ASSERT_TRUE(responder.ok());
    modA = std::make_unique<sim::WifiModule>("10.77.0.2", 80);
    modB = std::make_unique<sim::WifiModule>("10.77.0.3", 80);
    modB->Edit([](sim::Model& panel, sim::ModuleState& m) {
      panel.serial = "KR4-000777";
      m.identity = "a4:cf:12:0b:3e:92";
      m.schemaVersion = 0;  // development firmware
    });
    // The same module as A under a name, by the resolver (/etc/hosts).
    modByName = std::make_unique<sim::WifiModule>("127.0.0.1", 0);
  }
  Responder responder;
  std::unique_ptr<sim::WifiModule> modA, modB, modByName;
};

TEST_F(NetnsTest, DiscoveryFindsModulesAndMergesThemWithAKnownName) {
  const std::string byName = "localhost:" + std::to_string(modByName->port());
  std::mutex mu;
  std::set<std::string> reported;
  const auto start = std::chrono::steady_clock::now();
  auto found = wifi::Discover(base::Context::Background(), {"  " + byName + "  "}, "VJK-KR4-ControlPanel/test",
                              [&](const core::NetDevice& d) {
                                std::lock_guard lock(mu);
                                reported.insert(d.Host);
                              });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(found.Err) << found.Err->text();
  ASSERT_EQ(found.Devices.size(), 2u);
  std::map<std::string, core::NetDevice> byMAC;
  for (const auto& d : found.Devices) byMAC[d.MAC] = d;
  // A by name and by address: one result, the name kept.
  EXPECT_EQ(byMAC["a4:cf:12:0b:3e:91"].Host, byName);
  EXPECT_TRUE(byMAC["a4:cf:12:0b:3e:91"].V2);
  EXPECT_EQ(byMAC["a4:cf:12:0b:3e:92"].Host, "10.77.0.3");
  EXPECT_FALSE(byMAC["a4:cf:12:0b:3e:92"].V2);
  EXPECT_EQ(byMAC["a4:cf:12:0b:3e:92"].Note, "module firmware without protocol v2 — update the module");
  EXPECT_TRUE(reported.count(byName));
  // Each answering address probed once, though it answered nine times.
  EXPECT_EQ(modA->Count("GET", "/api/state"), 1);
  EXPECT_EQ(modB->Count("GET", "/api/state"), 1);
  EXPECT_EQ(modA->Requests().at(0).header("User-Agent"), "VJK-KR4-ControlPanel/test");
  // Three rounds, each sent three times to 255.255.255.255 and to the
  // directed broadcast of each of v0's four addresses (not de-duplicated).
  EXPECT_EQ(wifi::broadcastTargets().size(), 5u);
  EXPECT_EQ(responder.requests(), 9 * 5);
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 15s);
}

// The controller's background search finds the module at start; its card
// carries a present Wi-Fi route, and closing ends a running search at once.
TEST_F(NetnsTest, BackgroundSearchFillsTheDeviceList) {
  testing_support::TempDir dir;
  real::Real::Options opts;
  std::filesystem::create_directories(dir.path() / "class" / "tty");
  opts.sysfsRoot = dir.str();  // no serial ports
  opts.driveRoot = dir.str();
  auto p = panel::New(std::make_shared<real::Real>(opts), std::make_shared<testing_support::RecordingEvents>(), "",
                      "ua");
  std::optional<core::DeviceCard> card;
  for (int i = 0; i < 100 && !card; ++i) {
    std::this_thread::sleep_for(50ms);
    auto cards = p->Devices();
    ASSERT_TRUE(cards) << cards.error().text();
    for (const auto& c : *cards) {
      if (c.ID == "panel:KR4-000123") card = c;
    }
  }
  ASSERT_TRUE(card) << "the module was not listed";
  ASSERT_EQ(card->Routes.size(), 1u);
  EXPECT_EQ(card->Routes[0].Kind, "wifi");
  EXPECT_EQ(card->Routes[0].Address, "10.77.0.2");
  EXPECT_TRUE(card->Routes[0].Present);
  EXPECT_EQ(card->Conn, "wifi");
  EXPECT_EQ(p->NetSearchState().Running, "background");
  // The card connects over its Wi-Fi route.
  auto info = p->ConnectDevice(card->ID);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Conn, core::ConnKind::WiFi);
  EXPECT_EQ(info->Address, "10.77.0.2");
  const auto start = std::chrono::steady_clock::now();
  p->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(p->NetSearchState().State, "cancelled");
}

}  // namespace
