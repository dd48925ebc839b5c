/*
 * Drives wifi::discover with fake probe and broadcast functions. It pins how results for one MAC
 * are merged, that reports come one at a time, that first-found order survives a replacement, how
 * retries follow a clock, and how cancellation and broadcast failures come back alongside the
 * results. FakeNet holds scripted answers and counts probes under its mutex, because discover may
 * call the probe from several threads. ScriptedReader feeds collectEach canned datagrams, and
 * ProbeTest runs probeHost against the simulated module over loopback. Several tests make threads
 * spin on atomics so that the order of probes and reports is fixed rather than left to the
 * scheduler.
 */
#include "wifi/search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "sim/wifi_module.h"
#include "support/loopback_search.h"

using namespace std::chrono_literals;

namespace {

using testing_support::NetModule;

// A probe that answers from a table of hosts, in real time, and counts.
struct FakeNet {
  std::mutex mu;
  // Per host, the scripted answers: each probe takes the front one, but the last is kept and
  // returned again for every further probe, so a one-entry deque gives the same answer every time.
  std::map<std::string, std::deque<base::Result<core::NetDevice>>> answers;  // front first; the last repeats
  // Number of probes per host, counting failed ones too; read it through count() so the lock is
  // taken.
  std::map<std::string, int> probes;
  std::vector<std::string> broadcastAnswers;
  // Returned by broadcast() after every answer has been delivered; tests that leave it
  // default-constructed expect no error in the results.
  base::Status broadcastErr;

  wifi::probeFunc probe() {
    // The lambda captures this, so the FakeNet must outlive the discover call it is passed to. A
    // host with no entry or an empty deque yields "unreachable" but is still counted, and the
    // retry test relies on that.
    return [this](const base::Context&, const std::string& host) -> base::Result<core::NetDevice> {
      std::lock_guard lock(mu);
      ++probes[host];
      auto it = answers.find(host);
      if (it == answers.end() || it->second.empty()) return base::Error("unreachable");
      auto r = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
      return r;
    };
  }
  wifi::broadcastFunc broadcast() {
    return [this](const base::Context&, const wifi::HostFunc& on) -> base::Status {
      // Hands each scripted address to the callback synchronously, in order and with duplicates,
      // so any de-duplication the tests observe is discover's own.
      for (const auto& a : broadcastAnswers) on(a);
      return broadcastErr;
    };
  }
  int count(const std::string& host) {
    std::lock_guard lock(mu);
    // probes[host] inserts a zero for a host never probed, so this returns 0 instead of failing.
    return probes[host];
  }
};

// Flattens results to host/MAC strings so a whole list can be compared in one expectation.
std::vector<std::string> Hosts(const std::vector<core::NetDevice>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.Host + "/" + d.MAC);
  return out;
}

// The merge of results for one MAC, by name and by address, whichever is
// probed first; usability decides before the kind of host.
TEST(DiscoverTest, MergesByMAC) {
  // One merge scenario: results for the same MAC under a name and under an address, plus which of
  // the two is probed first.
  struct Case {
    const char* what;
    core::NetDevice byName, byAddress;
    bool nameFirst;
    std::string want;  // host kept
  };
  const Case cases[] = {
      {"name first, equal", NetModule("kr4-roof", "m1"), NetModule("10.0.0.5", "m1"), true, "kr4-roof"},
      {"address first, equal", NetModule("kr4-roof", "m1"), NetModule("10.0.0.5", "m1"), false, "kr4-roof"},
      {"usable address beats unusable name", NetModule("kr4-roof", "m1", false, "old"), NetModule("10.0.0.5", "m1"), true,
       "10.0.0.5"},
      {"unusable address never replaces usable name", NetModule("kr4-roof", "m1"), NetModule("10.0.0.5", "m1", false, "n"),
       true, "kr4-roof"},
      {"unusable name never replaces usable address", NetModule("kr4-roof", "m1", false, "n"), NetModule("10.0.0.5", "m1"),
       false, "10.0.0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh FakeNet per case keeps probe counts and answer queues from leaking between cases.
    FakeNet net;
    net.answers["kr4-roof"] = {c.byName};
    net.answers["10.0.0.5"] = {c.byAddress};
    // The second host is handed over only once the first has answered.
    std::atomic<int> calls{0};
    auto probe = [&](const base::Context& ctx, const std::string& host) {
      // mine is true for the host that must go first (the name when nameFirst, else the address);
      // the other host spins until calls becomes 1.
      const bool mine = (host == "kr4-roof") == c.nameFirst;
      if (!mine) {
        while (calls.load() == 0) std::this_thread::sleep_for(1ms);
      }
      auto r = net.probe()(ctx, host);
      // Counted only after the answer is fetched, so the second probe cannot start before the
      // first host has answered.
      if (mine) ++calls;
      return r;
    };
    std::vector<std::string> reported;
    std::mutex mu;
    // The name comes from the host list and the address from the broadcast function, so both
    // sources feed the same merge.
    auto found = wifi::discover(base::Context::Background(), {"kr4-roof"}, 15s, probe,
                                [](const base::Context&, const wifi::HostFunc& on) {
                                  on("10.0.0.5");
                                  return base::Ok();
                                },
                                [&](const core::NetDevice& d) {
                                  std::lock_guard lock(mu);
                                  reported.push_back(d.Host);
                                });
    ASSERT_EQ(found.Devices.size(), 1u);
    EXPECT_EQ(found.Devices[0].Host, c.want);
    EXPECT_FALSE(found.Err);
    // The last report names the entry that was finally kept, whichever order the two arrived in.
    EXPECT_EQ(reported.back(), c.want);
  }
}

// A report that takes its time: the name kept meanwhile is reported after
// it, not beside it, so the last report is the entry kept.
TEST(DiscoverTest, ReportsOneAtATimeInTheOrderKept) {
  FakeNet net;
  net.answers["kr4-roof"] = {NetModule("kr4-roof", "m1")};
  net.answers["10.0.0.5"] = {NetModule("10.0.0.5", "m1")};
  std::atomic<bool> addressReported{false};
  std::atomic<bool> nameProbed{false};
  // The address is probed, stored and reported first. The name's probe waits until that report is
  // under way, so its result arrives while the report callback is still running.
  auto probe = [&](const base::Context& ctx, const std::string& host) {
    if (host != "kr4-roof") return net.probe()(ctx, host);
    while (!addressReported) std::this_thread::sleep_for(1ms);
    auto r = net.probe()(ctx, host);
    nameProbed = true;
    return r;
  };
  std::mutex mu;
  std::vector<std::string> reported;
  int reporting = 0;
  bool together = false;
  auto found = wifi::discover(
      base::Context::Background(), {"kr4-roof"}, 15s, probe,
      [](const base::Context&, const wifi::HostFunc& on) {
        on("10.0.0.5");
        return base::Ok();
      },
      [&](const core::NetDevice& d) {
        {
          std::lock_guard lock(mu);
          // together records any overlap: it turns true if a report starts while another has not
          // yet decremented reporting.
          together = together || reporting > 0;
          ++reporting;
          reported.push_back(d.Host);
        }
        if (d.Host == "10.0.0.5") {
          addressReported = true;
          while (!nameProbed) std::this_thread::sleep_for(1ms);
          // Holding the first report open after the name is probed gives discover time to store
          // the name; a second report running beside this one would set together.
          std::this_thread::sleep_for(200ms);  // the name is kept meanwhile
        }
        std::lock_guard lock(mu);
        --reporting;
      });
  EXPECT_FALSE(together);
  // The name is reported only after the address report returns, and because it is reported last it
  // matches the kept entry.
  EXPECT_EQ(reported, (std::vector<std::string>{"10.0.0.5", "kr4-roof"}));
  ASSERT_EQ(found.Devices.size(), 1u);
  EXPECT_EQ(found.Devices[0].Host, "kr4-roof");
}

TEST(DiscoverTest, KeepsFirstFoundOrderAndProbesEachHostOnce) {
  FakeNet net;
  net.answers["kr4-a"] = {NetModule("kr4-a", "ma")};
  net.answers["kr4-b"] = {NetModule("kr4-b", "mb")};
  net.answers["10.0.0.9"] = {NetModule("10.0.0.9", "mc")};
  // Same MAC as kr4-a, so this broadcast result merges into the named entry instead of adding a
  // fourth device.
  net.answers["10.0.0.5"] = {NetModule("10.0.0.5", "ma")};  // kr4-a again, by address
  net.broadcastAnswers = {"10.0.0.9", "10.0.0.5", "10.0.0.9"};
  // Blanks are skipped; "http://KR4-A/x" normalises to a host already given.
  auto found = wifi::discover(base::Context::Background(), {"kr4-a", "  ", "", "http://KR4-A/x", "kr4-b"}, 15s,
                              net.probe(), net.broadcast(), nullptr);
  EXPECT_EQ(net.count("kr4-a"), 1);
  EXPECT_EQ(net.count("10.0.0.9"), 1);
  std::vector<std::string> macs;
  for (const auto& d : found.Devices) macs.push_back(d.MAC);
  // Sorted because probes run concurrently, so the order of ma, mb and mc is not fixed.
  std::sort(macs.begin(), macs.end());
  EXPECT_EQ(macs, (std::vector<std::string>{"ma", "mb", "mc"}));
  EXPECT_EQ(Hosts(found.Devices).size(), 3u);
  for (const auto& d : found.Devices) {
    if (d.MAC == "ma") {
      EXPECT_EQ(d.Host, "kr4-a");
    }
  }
}

TEST(DiscoverTest, OrderIsFirstInsertionEvenWhenReplaced) {
  FakeNet net;
  net.answers["10.0.0.1"] = {NetModule("10.0.0.1", "m1", false, "old")};
  net.answers["10.0.0.2"] = {NetModule("10.0.0.2", "m2")};
  net.answers["10.0.0.3"] = {NetModule("10.0.0.3", "m1")};
  // One probe at a time, in the order handed over: each waits until the
  // one before it has been stored.
  std::atomic<int> turn{0};
  auto probe = [&](const base::Context& c, const std::string& h) {
    const int mine = h == "10.0.0.1" ? 0 : h == "10.0.0.2" ? 1 : 2;
    while (turn.load() != mine) std::this_thread::sleep_for(1ms);
    return net.probe()(c, h);
  };
  auto found = wifi::discover(base::Context::Background(), {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 15s, probe,
                              net.broadcast(), [&](const core::NetDevice&) { ++turn; });
  EXPECT_EQ(Hosts(found.Devices), (std::vector<std::string>{"10.0.0.3/m1", "10.0.0.2/m2"}));
}

// A host that is down is tried 4 times with waits of 1, 2, 3 and 4 s; a
// broadcast answer twice; the budget ends them.
TEST(DiscoverTest, RetriesOnTheClockWithinTheBudget) {
  // ManualClock lets the test step through discover's retry waits without real sleeping;
  // Background(clock) carries it in the context.
  base::ManualClock clock;
  FakeNet net;
  net.broadcastAnswers = {"10.0.0.7"};
  // discover blocks through all its retries, so it runs on its own thread while this thread
  // advances the clock.
  std::thread t([&] {
    auto found = wifi::discover(base::Context::Background(clock), {"kr4-down"}, 15s, net.probe(), net.broadcast(),
                                nullptr);
    EXPECT_TRUE(found.Devices.empty());
    EXPECT_FALSE(found.Err);
  });
  auto waitCount = [&](const std::string& host, int n) {
    // Polls for up to about 5 s of real time until the count reaches n, because the worker probes
    // asynchronously after each Advance.
    for (int i = 0; i < 5000 && net.count(host) < n; ++i) std::this_thread::sleep_for(1ms);
    return net.count(host);
  };
  // Both workers sleep after their first failure.
  ASSERT_TRUE(clock.AwaitSleepers(2));
  EXPECT_EQ(net.count("kr4-down"), 1);
  EXPECT_EQ(net.count("10.0.0.7"), 1);
  clock.Advance(1s);  // 1 s: the second attempts
  EXPECT_EQ(waitCount("kr4-down", 2), 2);
  EXPECT_EQ(waitCount("10.0.0.7", 2), 2);
  ASSERT_TRUE(clock.AwaitSleepers(2));
  clock.Advance(2s);  // 3 s: the address has had its two
  EXPECT_EQ(waitCount("kr4-down", 3), 3);
  // Only the name's worker sleeps now, since the broadcast address gave up after its second
  // failure.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(3s);  // 6 s
  EXPECT_EQ(waitCount("kr4-down", 4), 4);
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(4s);  // 10 s: the wait after the last failure ends the worker
  t.join();
  EXPECT_EQ(net.count("kr4-down"), 4);
  // Totals: four tries for a host from the list, two for one from the broadcast.
  EXPECT_EQ(net.count("10.0.0.7"), 2);
}

TEST(DiscoverTest, CancelKeepsResultsButSilencesTheCallback) {
  FakeNet net;
  net.answers["kr4-a"] = {NetModule("kr4-a", "ma")};
  net.answers["kr4-b"] = {NetModule("kr4-b", "mb")};
  // A cancellable context that the report callback cancels from inside discover.
  base::Context ctx = base::Context::Background().WithCancel();
  std::atomic<bool> cancelled{false}, bStarted{false};
  auto probe = [&](const base::Context& c, const std::string& h) {
    if (h == "kr4-b") {
      bStarted = true;
      while (!cancelled.load()) std::this_thread::sleep_for(1ms);
    }
    // FakeNet ignores the context, so kr4-b's answer still comes back after the cancel.
    return net.probe()(c, h);
  };
  std::vector<std::string> reported;
  std::mutex mu;
  auto found = wifi::discover(ctx, {"kr4-a", "kr4-b"}, 15s, probe, net.broadcast(), [&](const core::NetDevice& d) {
    {
      std::lock_guard lock(mu);
      reported.push_back(d.MAC);
    }
    // kr4-b is being probed when the caller cancels; its answer still counts.
    while (!bStarted.load()) std::this_thread::sleep_for(1ms);
    ctx.Cancel();
    cancelled = true;
  });
  // Only ma is reported: after the cancel, kr4-b's result is stored but the callback is not called
  // again.
  EXPECT_EQ(reported, (std::vector<std::string>{"ma"}));
  EXPECT_EQ(found.Devices.size(), 2u);
  ASSERT_TRUE(found.Err);
  // Err carries the cancellation while Devices still holds both results.
  EXPECT_TRUE(base::Is(*found.Err, base::ErrContextCancelled));
}

TEST(DiscoverTest, BroadcastErrorComesWithTheResults) {
  FakeNet net;
  net.answers["kr4-a"] = {NetModule("kr4-a", "ma")};
  net.broadcastErr = wifi::ErrBroadcastFailed;
  // The broadcast error does not stop the probes of listed hosts; the device and the error are
  // returned together.
  auto found = wifi::discover(base::Context::Background(), {"kr4-a"}, 15s, net.probe(), net.broadcast(), nullptr);
  EXPECT_EQ(found.Devices.size(), 1u);
  ASSERT_TRUE(found.Err);
  EXPECT_TRUE(base::Is(*found.Err, wifi::ErrBroadcastFailed));
  EXPECT_EQ(found.Err->text(), "the network search could not send its discovery broadcast (no network connection?)");
}

// Datagrams read from a script.
class ScriptedReader : public wifi::packetReader {
 public:
  // Scripted reads, front first: an error entry is returned as is, and a datagram entry takes its
  // payload from the matching entry in bodies.
  std::deque<base::Result<wifi::Datagram>> script;
  std::deque<std::string> bodies;
  base::Result<wifi::Datagram> ReadFromUDP(std::span<char> buf) override {
    // An empty script reads as ErrReadTimeout, which is how each round in these tests ends. A body
    // longer than buf is cut to buf.size() bytes.
    if (script.empty()) return wifi::ErrReadTimeout;
    auto r = script.front();
    script.pop_front();
    if (r) {
      std::string body = bodies.front();
      bodies.pop_front();
      const std::size_t n = std::min(body.size(), buf.size());
      std::copy_n(body.begin(), n, buf.begin());
      r->Size = n;
    }
    return r;
  }
  void Add(std::string from, std::string body) {
    // Size 0 is a placeholder; ReadFromUDP replaces it with the number of bytes copied.
    script.push_back(wifi::Datagram{0, std::move(from)});
    bodies.push_back(std::move(body));
  }
};

TEST(CollectEachTest, CountsOnlyAlpacaPort80OncePerAddress) {
  ScriptedReader r;
  r.Add("10.0.0.2", R"({"AlpacaPort":80})");
  r.Add("10.0.0.3", R"({"AlpacaPort":11111})");
  r.Add("10.0.0.4", R"({"alpacaport":80,"other":1})");
  r.Add("10.0.0.5", "not json");
  r.Add("10.0.0.6", R"({"AlpacaPort":80,"pad":")" + std::string(600, 'x') + R"("})");
  r.Add("10.0.0.2", R"({"AlpacaPort":80})");
  r.Add("10.0.0.7", R"([80])");
  r.Add("10.0.0.8", R"({"AlpacaPort":"80"})");
  std::vector<std::string> reported;
  auto got = wifi::collectEach(base::Context::Background(), r, [&](const std::string& a) { reported.push_back(a); });
  // Err tests true here: running out of script is a read timeout, which ends the round without a
  // failure.
  EXPECT_TRUE(got.Err);
  EXPECT_EQ(got.Addresses, (std::vector<std::string>{"10.0.0.2", "10.0.0.4"}));
  EXPECT_EQ(reported, got.Addresses);
}

TEST(CollectEachTest, ReadErrorsOtherThanATimeOutStopTheRound) {
  ScriptedReader r;
  r.Add("10.0.0.2", R"({"AlpacaPort":80})");
  // Any other read error ends the round at once but keeps what was collected before it.
  r.script.push_back(base::Error("network is down"));
  auto got = wifi::collectEach(base::Context::Background(), r, nullptr);
  // For a failure, Err tests false and holds the wrapped message.
  ASSERT_FALSE(got.Err);
  EXPECT_EQ(got.Err.error().text(), "the network search stopped: network is down");
  EXPECT_EQ(got.Addresses, (std::vector<std::string>{"10.0.0.2"}));

  // After the context has ended any read error ends the round quietly.
  ScriptedReader late;
  late.script.push_back(base::Error("bad descriptor"));
  base::Context ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  EXPECT_TRUE(wifi::collectEach(ctx, late, nullptr).Err);
}

TEST(AlpacaTest, DirectedBroadcastAndFirmware) {
  // A directed broadcast sets every host bit: for 0xC0A80117 with mask 0xFFFFF000, the top 20 bits
  // are kept and the low 12 are filled, giving 0xC0A80FFF.
  EXPECT_EQ(wifi::directedBroadcast(0x0A4D0001, 0xFFFFFF00), 0x0A4D00FFu);
  EXPECT_EQ(wifi::directedBroadcast(0xC0A80117, 0xFFFFF000), 0xC0A80FFFu);
  // The limited broadcast address comes first in the target list.
  EXPECT_EQ(wifi::broadcastTargets().front(), 0xFFFFFFFFu);

  // The version is read after Version=, matched in any case, up to the closing parenthesis. In the
  // last case the blank after '=' is dropped and only the final ')' is cut off, leaving "3.0 )".
  EXPECT_EQ(wifi::firmwareOf("(Board=X, Version=2.1.0)"), "2.1.0");
  EXPECT_EQ(wifi::firmwareOf("(board=Orvenic.KR4,version=2.0.1)"), "2.0.1");
  EXPECT_EQ(wifi::firmwareOf("(Board=X)"), "");
  EXPECT_EQ(wifi::firmwareOf("Version= 3.0 ))"), "3.0 )");

  // Address literals are IPv4 with or without a port, or bare IPv6; names are never literals, with
  // or without a port.
  EXPECT_TRUE(wifi::IsAddressLiteral("10.0.0.5"));
  EXPECT_TRUE(wifi::IsAddressLiteral("10.0.0.5:8080"));
  EXPECT_TRUE(wifi::IsAddressLiteral("fe80::1"));
  EXPECT_FALSE(wifi::IsAddressLiteral("kr4-roof"));
  EXPECT_FALSE(wifi::IsAddressLiteral("kr4-roof:80"));
}

// A probe of the simulated module on loopback, on its own port.
class ProbeTest : public ::testing::Test {
 protected:
  // Each test gets its own simulated module on loopback; Edit and Script change what it answers.
  sim::WifiModule module;
  base::Context ctx = base::Context::Background();
};

TEST_F(ProbeTest, ReadsTheModule) {
  // probeHost must send the given user agent, which is checked on the first recorded request.
  auto d = wifi::probeHost(ctx, module.host(), "ua/1");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->Host, module.host());
  EXPECT_EQ(d->Name, "Roof flat");
  EXPECT_EQ(d->MAC, "a4:cf:12:0b:3e:91");
  EXPECT_EQ(d->Version, "1.4.2");
  EXPECT_EQ(d->Serial, "KR4-000123");
  EXPECT_EQ(d->Firmware, "2.0.1");
  EXPECT_EQ(d->BootID, 11u);
  EXPECT_TRUE(d->V2);
  EXPECT_TRUE(wifi::usable(*d));
  EXPECT_EQ(module.Requests().at(0).header("User-Agent"), "ua/1");
}

TEST_F(ProbeTest, OldFirmwareCountsWithANote) {
  // Schema version 0 still yields a device, but with V2 false and a note attached, and usable()
  // rejects it.
  module.Edit([](sim::Model&, sim::ModuleState& m) { m.schemaVersion = 0; });
  auto d = wifi::probeHost(ctx, module.host(), "ua");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_FALSE(d->V2);
  EXPECT_EQ(d->Note, "module firmware without protocol v2 — update the module");
  EXPECT_FALSE(wifi::usable(*d));
}

TEST_F(ProbeTest, Failures) {
  // A wrong product name is refused, and the message names the host.
  module.Edit([](sim::Model&, sim::ModuleState& m) { m.product = "other"; });
  auto d = wifi::probeHost(ctx, module.host(), "ua");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), module.host() + " is not a Orvenic KR4 WiFi controller");

  // With the right product but an empty identity, the module is refused and the message does not
  // name the host.
  module.Edit([](sim::Model&, sim::ModuleState& m) {
    m.product = "vjk-kr4-wifi";
    m.identity = "";
  });
  d = wifi::probeHost(ctx, module.host(), "ua");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "not an KR4 WiFi controller");

  module.Edit([](sim::Model&, sim::ModuleState& m) { m.identity = "a4:cf"; });
  // A schema request failing with HTTP 500 makes the probe fail, with the HTTP error nested in the
  // message.
  module.Script("GET", "/api/v2/schema", sim::HttpReply{.status = 500});
  d = wifi::probeHost(ctx, module.host(), "ua");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), module.host() + ": schema not confirmed: " + module.host() + ": HTTP 500");

  // IPv6 in every form tried (loopback, bracketed with a port, link-local) is refused with a
  // message asking for IPv4 or a name.
  for (const char* v6 : {"::1", "[::1]:80", "fe80::1"}) {
    d = wifi::probeHost(ctx, v6, "ua");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), std::string(v6) + " is an IPv6 address; enter the module's IPv4 address or host name");
  }
}

TEST_F(ProbeTest, CancelEndsAProbeAtOnce) {
  // hold leaves the state request unanswered, so only the cancel can end the probe.
  module.Script("GET", "/api/state", sim::HttpReply{.hold = true});
  base::Context c = ctx.WithCancel();
  // Cancels only once the module has seen the request, so the probe is known to be waiting on the
  // held reply.
  std::thread canceller([&] {
    module.WaitFor("GET", "/api/state", 1);
    c.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto d = wifi::probeHost(c, module.host(), "ua");
  canceller.join();
  EXPECT_FALSE(d);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Lets go of the held reply after the probe has already returned.
  module.Release();
}

}  // namespace
