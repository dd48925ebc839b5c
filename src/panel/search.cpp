/*
 * Runs network searches one at a time through a slot kept in slotHeld_ under the shared mutex: the
 * loop thread and manual callers take it, run search, then releaseSlot wakes the waiters. A manual
 * search cancels a running background search's context and waits; CancelSearch bumps cancelGen_,
 * so each manual search still waiting gives up with a cancelled state. manualWait_ counts manual
 * callers not yet running, so the reported state says "manual" while they wait. Each finished
 * search raises Seq and, unless cancelled or failed, replaces the registry's results.
 */
#include "panel/search.h"

#include <ctime>

#include "base/format.h"
#include "wifi/client.h"
#include "wifi/search.h"

namespace panel {
namespace {

// UTC time as YYYY-MM-DDTHH:MM:SSZ, the Finished stamp of each search state.
std::string NowUTC() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

}  // namespace

NetSearcher::NetSearcher(std::mutex& mu, Registry& reg, std::shared_ptr<backend::Backend> be, base::Clock& clock)
    : mu_(mu), reg_(reg), be_(std::move(be)), ctx_(base::Context::Background(clock).WithCancel()) {}

NetSearcher::~NetSearcher() { close(); }

void NetSearcher::start() { loop_ = std::thread([this] { discoveryLoop(); }); }

void NetSearcher::close() {
  ctx_.Cancel();
  // close can run on the loop thread itself, where joining its own thread would throw, so the join
  // is skipped there.
  if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
}

void NetSearcher::discoveryLoop() {
  for (;;) {
    backgroundSearch();
    if (!ctx_.Sleep(kSearchInterval)) return;
  }
}

void NetSearcher::backgroundSearch() {
  {
    std::unique_lock lock(mu_);
    slotCv_.wait(lock, [&] { return !slotHeld_; });
    slotHeld_ = true;
  }
  search(false, 0);
  releaseSlot();
}

void NetSearcher::releaseSlot() {
  {
    std::lock_guard lock(mu_);
    slotHeld_ = false;
  }
  slotCv_.notify_all();
}

core::NetSearch NetSearcher::SearchNetwork() {
  std::unique_lock lock(mu_);
  ++manualWait_;
  // The generation is taken before waiting; a CancelSearch from here on ends the wait with a
  // cancelled state.
  const std::int64_t gen = cancelGen_;
  if (searching_ == "background" && searchCancel_) {
    // The context is copied so its cancel runs with the mutex released, keeping backend work out
    // of the critical section.
    base::Context running = *searchCancel_;
    lock.unlock();
    running.Cancel();
    lock.lock();
  }
  slotCv_.wait(lock, [&] { return !slotHeld_ || cancelGen_ != gen; });
  // Each manual caller lowers manualWait_ exactly once: in cancelledLocked here or in search, or
  // in search's own cancelledLocked when a cancel lands between the slot and the start.
  if (cancelGen_ != gen) return cancelledLocked();
  slotHeld_ = true;
  lock.unlock();
  core::NetSearch st = search(true, gen);
  releaseSlot();
  return st;
}

void NetSearcher::CancelSearch() {
  std::optional<base::Context> running;
  {
    std::lock_guard lock(mu_);
    ++cancelGen_;
    running = searchCancel_;
  }
  slotCv_.notify_all();
  if (running) running->Cancel();
}

core::NetSearch NetSearcher::NetSearchState() const {
  std::lock_guard lock(mu_);
  return stateLocked();
}

core::NetSearch NetSearcher::stateLocked() const {
  core::NetSearch s = netSearch_;
  s.Running = manualWait_ > 0 ? "manual" : searching_;
  return s;
}

core::NetSearch NetSearcher::cancelledLocked() {
  --manualWait_;
  core::NetSearch s;
  // A cancelled state raises Seq but leaves the registry's results as the last search left them.
  s.Seq = netSearch_.Seq + 1;
  s.State = "cancelled";
  s.Manual = true;
  s.Finished = NowUTC();
  netSearch_ = s;
  return stateLocked();
}

core::NetSearch NetSearcher::search(bool manual, std::int64_t generation) {
  // A child context per search lets one search be cancelled without ending ctx_ and the loop.
  const base::Context sctx = ctx_.WithCancel();
  std::vector<std::string> hosts;
  {
    std::lock_guard lock(mu_);
    if (manual && generation != cancelGen_) return cancelledLocked();
    searchCancel_ = sctx;
    searching_ = manual ? "manual" : "background";
    if (manual) --manualWait_;
    addedDuring_.clear();
    hosts = reg_.hostsLocked();
  }

  core::NetFound found = be_->Discover(sctx, hosts, [this](const core::NetDevice& d) {
    std::lock_guard lock(mu_);
    reg_.mergeNetLocked(d);
  });
  // Done is read before this search's own Cancel, so only an outside cancel counts as cancelled.
  const bool cancelled = sctx.Done();
  sctx.Cancel();

  std::lock_guard lock(mu_);
  searchCancel_.reset();
  searching_.clear();
  core::NetSearch s;
  s.Seq = netSearch_.Seq + 1;
  s.Manual = manual;
  s.Finished = NowUTC();
  if (cancelled) {
    s.State = "cancelled";
  } else if (found.Err && found.Devices.empty()) {
    s.State = "failed";
    s.Error = found.Err->text();
  } else {
    s.State = "ok";
    s.Found = static_cast<int>(found.Devices.size());
    for (const auto& d : found.Devices) s.Unusable += d.V2 ? 0 : 1;
    if (found.Err) s.Error = found.Err->text();
    reg_.setNetLocked(std::move(found.Devices));
    // A module the user added while this search ran stays listed.
    for (const auto& d : addedDuring_) reg_.mergeNetLocked(d);
  }
  addedDuring_.clear();
  netSearch_ = s;
  return stateLocked();
}

base::Result<core::NetDevice> NetSearcher::AddHost(const std::string& text) {
  const std::string host = wifi::NormalizeHost(text);
  if (host.empty()) return base::Error("enter a host name or IP address");
  if (auto ok = wifi::checkProbeHost(host); !ok) return ok.error();

  const base::Context actx = ctx_.WithCancel();
  std::mutex keptMu;
  std::optional<core::NetDevice> kept;
  // The probe runs beside any search without the slot; the first report for exactly this host is
  // kept and ends the probe at once.
  core::NetFound found = be_->Discover(actx, {host}, [&](const core::NetDevice& d) {
    if (d.Host != host) return;
    {
      std::lock_guard lock(keptMu);
      if (!kept) kept = d;
    }
    actx.Cancel();
  });
  actx.Cancel();
  {
    std::lock_guard lock(keptMu);
    // When no report matched, the devices the probe returned are searched; the last match wins.
    if (!kept) {
      for (const auto& d : found.Devices) {
        if (d.Host == host) kept = d;
      }
    }
  }
  if (!kept) return base::Errorf("no KR4 WiFi module answers at %s", host);

  std::lock_guard lock(mu_);
  reg_.addHostLocked(host);
  reg_.mergeNetLocked(*kept);
  // While a search runs it will replace the results, so the module is also remembered to be merged
  // back afterwards.
  if (!searching_.empty()) addedDuring_.push_back(*kept);
  return *kept;
}

}  // namespace panel
