// The network search scheduling: background and manual searches, cancels,
// the search state, merging results and adding a host.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

#include "panel/support.h"
#include "sim/wifi_module.h"
#include "support/loopback_search.h"
#include "support/result_text.h"

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::FakeBackend;
using testing_support::RecordingEvents;

namespace {

using DiscoverFn = std::function<core::NetFound(const base::Context&, const std::vector<std::string>&,
                                                const std::function<void(const core::NetDevice&)>&)>;

using testing_support::NetModule;

using testing_support::UntilCancelled;

class SearchTest : public ::testing::Test {
 protected:
  // Each search takes the next scripted answer; without one it runs until
  // it is cancelled.
  void Start() {
    be->discover = [this](const base::Context& ctx, const std::vector<std::string>& hosts,
                          const std::function<void(const core::NetDevice&)>& onFound) {
      DiscoverFn fn;
      {
        std::lock_guard lock(mu);
        calls.push_back(hosts);
        if (!script.empty()) {
          fn = std::move(script.front());
          script.pop_front();
        }
      }
      cv.notify_all();
      return fn ? fn(ctx, hosts, onFound) : UntilCancelled(ctx);
    };
    p = panel::New(be, events, "", "ua", clock);
  }
  void TearDown() override {
    if (p) p->Close();
  }
  void Script(DiscoverFn fn) {
    std::lock_guard lock(mu);
    script.push_back(std::move(fn));
  }
  static DiscoverFn Answer(core::NetFound found) {
    return [found](const base::Context&, const std::vector<std::string>&,
                   const std::function<void(const core::NetDevice&)>&) { return found; };
  }
  bool WaitCalls(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return calls.size() >= n; });
  }
  std::vector<std::string> HostsOf(std::size_t call) {
    std::lock_guard lock(mu);
    return calls.at(call);
  }
  bool WaitManualWaiting(int n) {
    for (int i = 0; i < 5000; ++i) {
      if (PanelTestAccess::manualWait(*p) == n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // The state once the background search that runs at start is cancelled
  // by a manual search answered with `found`.
  core::NetSearch Manual(core::NetFound found) {
    Script(Answer(std::move(found)));
    return p->SearchNetwork();
  }

  base::ManualClock clock;
  std::shared_ptr<FakeBackend> be = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> calls;
  std::deque<DiscoverFn> script;
};

TEST_F(SearchTest, StateBeforeAnySearchAndAfterABackgroundOne) {
  Script([](const base::Context& ctx, const std::vector<std::string>&,
            const std::function<void(const core::NetDevice&)>& onFound) {
    onFound(NetModule("kr4-roof", "m1"));
    return UntilCancelled(ctx);
  });
  Start();
  ASSERT_TRUE(WaitCalls(1));
  core::NetSearch s = p->NetSearchState();
  EXPECT_EQ(s.Seq, 0);
  EXPECT_EQ(s.State, "idle");
  EXPECT_EQ(s.Running, "background");
  // Found modules reach the device list while the search runs.
  bool listed = false;
  for (int i = 0; i < 5000 && !listed; ++i) {
    listed = PanelTestAccess::net(*p).size() == 1u;
    if (!listed) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(listed);
  base::Json j = s;
  EXPECT_EQ(base::Dump(j),
            R"({"seq":0,"state":"idle","running":"background","found":0,"unusable":0,"error":"","finished":"","manual":false})");
  EXPECT_EQ(HostsOf(0), (std::vector<std::string>{panel::kFactoryHost}));
}

TEST_F(SearchTest, ManualSearchOvertakesTheBackgroundOne) {
  Start();
  ASSERT_TRUE(WaitCalls(1));
  core::NetSearch s = Manual({{NetModule("kr4-a", "ma"), NetModule("10.0.0.9", "mb", false, "old firmware")}, {}});
  // The background search ended "cancelled" with seq 1; the manual one is 2.
  EXPECT_EQ(s.Seq, 2);
  EXPECT_EQ(s.State, "ok");
  EXPECT_TRUE(s.Manual);
  EXPECT_EQ(s.Found, 2);
  EXPECT_EQ(s.Unusable, 1);
  EXPECT_EQ(s.Running, "");
  EXPECT_EQ(s.Error, "");
  ASSERT_EQ(s.Finished.size(), 20u);
  EXPECT_EQ(s.Finished.back(), 'Z');
  EXPECT_EQ(PanelTestAccess::net(*p).size(), 2u);
  EXPECT_EQ(p->NetSearchState(), s);

  // The next background search comes 20 s after the last one ended.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(19s);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(WaitCalls(3, 0ms));
  clock.Advance(1s);
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(p->NetSearchState().Running, "background");
}

TEST_F(SearchTest, OutcomesOfASearch) {
  Start();
  ASSERT_TRUE(WaitCalls(1));
  PanelTestAccess::setNet(*p, {NetModule("kr4-old", "m0")});
  // An error without results fails and keeps the results.
  core::NetSearch s = Manual({{}, wifi::ErrBroadcastFailed});
  EXPECT_EQ(s.State, "failed");
  EXPECT_EQ(s.Error, wifi::ErrBroadcastFailed.text());
  EXPECT_EQ(s.Found, 0);
  EXPECT_EQ(PanelTestAccess::net(*p).size(), 1u);
  // An error with results is "ok" with the error; the results replace.
  s = Manual({{NetModule("kr4-a", "ma")}, base::Error("the network search stopped: boom")});
  EXPECT_EQ(s.State, "ok");
  EXPECT_EQ(s.Error, "the network search stopped: boom");
  EXPECT_EQ(s.Found, 1);
  EXPECT_EQ(PanelTestAccess::net(*p), (std::vector<core::NetDevice>{NetModule("kr4-a", "ma")}));
  EXPECT_EQ(s.Seq, 3);
}

TEST_F(SearchTest, CancelEndsTheRunningAndTheWaitingManualSearches) {
  Start();
  ASSERT_TRUE(WaitCalls(1));
  auto first = std::async(std::launch::async, [&] { return p->SearchNetwork(); });
  ASSERT_TRUE(WaitCalls(2));  // the background search gave way; the first manual one runs
  auto second = std::async(std::launch::async, [&] { return p->SearchNetwork(); });
  auto third = std::async(std::launch::async, [&] { return p->SearchNetwork(); });
  ASSERT_TRUE(WaitManualWaiting(2));
  EXPECT_EQ(p->NetSearchState().Running, "manual");
  p->CancelSearch();
  std::set<std::int64_t> seqs;
  for (auto* f : {&first, &second, &third}) {
    core::NetSearch s = f->get();
    EXPECT_EQ(s.State, "cancelled");
    EXPECT_TRUE(s.Manual);
    seqs.insert(s.Seq);
  }
  EXPECT_EQ(seqs, (std::set<std::int64_t>{2, 3, 4}));
  EXPECT_FALSE(WaitCalls(3, 0ms));  // the waiting ones never searched
  EXPECT_EQ(p->NetSearchState().Running, "");
  EXPECT_EQ(PanelTestAccess::manualWait(*p), 0);
}

TEST_F(SearchTest, CloseCancelsASearchAndAManualSearchWaiting) {
  Start();
  ASSERT_TRUE(WaitCalls(1));
  auto manual = std::async(std::launch::async, [&] { return p->SearchNetwork(); });
  ASSERT_TRUE(WaitCalls(2));
  p->Close();
  EXPECT_EQ(manual.get().State, "cancelled");
  EXPECT_EQ(p->NetSearchState().State, "cancelled");
}

TEST_F(SearchTest, MergingIntoTheResults) {
  Start();
  struct Step {
    core::NetDevice in;
    std::vector<std::string> want;  // host/mac/v2 of every entry
  };
  const Step steps[] = {
      {NetModule("kr4-a", "m1", false, "old"), {"kr4-a/m1/0"}},
      {NetModule("10.0.0.2", "m2"), {"kr4-a/m1/0", "10.0.0.2/m2/1"}},
      // A usable address replaces an unusable name in its place.
      {NetModule("10.0.0.1", "m1"), {"10.0.0.1/m1/1", "10.0.0.2/m2/1"}},
      // An unusable result never replaces a usable entry.
      {NetModule("kr4-a", "m1", false, "old"), {"10.0.0.1/m1/1", "10.0.0.2/m2/1"}},
      // A name replaces an address of the same usability.
      {NetModule("kr4-b", "m2"), {"10.0.0.1/m1/1", "kr4-b/m2/1"}},
      // An address keeps the name it found.
      {NetModule("10.0.0.2", "m2"), {"10.0.0.1/m1/1", "kr4-b/m2/1"}},
      // Two empty MACs are equal.
      {NetModule("kr4-x", ""), {"10.0.0.1/m1/1", "kr4-b/m2/1", "kr4-x//1"}},
      {NetModule("kr4-y", ""), {"10.0.0.1/m1/1", "kr4-b/m2/1", "kr4-y//1"}},
  };
  for (const auto& step : steps) {
    PanelTestAccess::mergeNet(*p, step.in);
    std::vector<std::string> got;
    for (const auto& d : PanelTestAccess::net(*p)) got.push_back(d.Host + "/" + d.MAC + "/" + (d.V2 ? "1" : "0"));
    EXPECT_EQ(got, step.want) << step.in.Host;
  }
}

// AddHost against the simulated module over HTTP on loopback.
class AddHostTest : public SearchTest {
 protected:
  void SetUp() override {
    Start();
    ASSERT_TRUE(WaitCalls(1));
  }
  // Adds a host while the clock runs the probe's retries.
  base::Result<core::NetDevice> Add(const std::string& host) {
    Script(testing_support::LoopbackDiscover);
    // The clock moves only while the probe waits to try again and no
    // request is on its way, so a slow answer never runs out the search's
    // budget.
    const int others = clock.Sleepers();
    auto f = std::async(std::launch::async, [&] { return p->AddHost(host); });
    while (f.wait_for(2ms) != std::future_status::ready) {
      if (clock.Sleepers() > others && module.Idle()) clock.Advance(500ms);
    }
    return f.get();
  }
  sim::WifiModule module;
};

TEST_F(AddHostTest, AddsAModuleAtOnceAndProbesItInLaterSearches) {
  auto d = Add("  http://" + module.host() + "/index.html");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->Host, module.host());
  EXPECT_EQ(d->MAC, "a4:cf:12:0b:3e:91");
  auto cards = p->Devices();
  ASSERT_TRUE(cards);
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ(cards->at(0).ID, "panel:KR4-000123");
  ASSERT_EQ(cards->at(0).Routes.size(), 1u);
  EXPECT_EQ(cards->at(0).Routes[0].Kind, "wifi");
  EXPECT_EQ(cards->at(0).Routes[0].Address, module.host());

  // A search that ends "ok" replaces the results with its own.
  ASSERT_TRUE(Add(module.host()));
  core::NetSearch s = Manual({{NetModule("10.0.0.9", "mz")}, {}});
  EXPECT_EQ(s.State, "ok");
  auto net = PanelTestAccess::net(*p);
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].MAC, "mz");
  // Later searches probe the added host, as often as it was added.
  Script(Answer({}));
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(20s);
  ASSERT_TRUE(WaitCalls(5));
  EXPECT_EQ(HostsOf(4), (std::vector<std::string>{panel::kFactoryHost, module.host(), module.host()}));
}

TEST_F(AddHostTest, ModuleAddedDuringASearchStaysWhenTheSearchEnds) {
  // A manual search that runs until the add is done, then ends "ok".
  std::promise<void> added;
  auto addedDone = added.get_future().share();
  Script([addedDone](const base::Context&, const std::vector<std::string>&,
                     const std::function<void(const core::NetDevice&)>&) {
    addedDone.wait();
    return core::NetFound{{NetModule("10.0.0.9", "mz")}, {}};
  });
  auto manual = std::async(std::launch::async, [&] { return p->SearchNetwork(); });
  // The scripted search is let go on every way out of this test, or waiting
  // for `manual` would never end.
  std::shared_ptr<void> release(nullptr, [&added](void*) { added.set_value(); });
  ASSERT_TRUE(WaitCalls(2));
  // The cancelled background search's loop goes to sleep until its next
  // turn; Add counts it among the sleepers that are not the probe's.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  ASSERT_TRUE(Add(module.host()));
  release.reset();
  EXPECT_EQ(manual.get().State, "ok");
  std::vector<std::string> macs;
  for (const auto& d : PanelTestAccess::net(*p)) macs.push_back(d.MAC);
  EXPECT_EQ(macs, (std::vector<std::string>{"mz", "a4:cf:12:0b:3e:91"}));
}

TEST_F(AddHostTest, Failures) {
  EXPECT_EQ(testing_support::ErrorText(p->AddHost("   ")), "enter a host name or IP address");
  EXPECT_EQ(testing_support::ErrorText(p->AddHost("http:///x")), "enter a host name or IP address");
  EXPECT_EQ(testing_support::ErrorText(p->AddHost("fe80::1")),
            "fe80::1 is an IPv6 address; enter the module's IPv4 address or host name");

  // A server that answers as something else.
  module.Edit([](sim::Model&, sim::ModuleState& m) { m.product = "printer"; });
  auto r = Add(module.host());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no KR4 WiFi module answers at " + module.host());
  EXPECT_EQ(module.Count("GET", "/api/state"), 4);  // tried four times

  // A port where nothing answers.
  r = Add("127.0.0.1:1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no KR4 WiFi module answers at 127.0.0.1:1");
  EXPECT_TRUE(PanelTestAccess::net(*p).empty());
}

}  // namespace
