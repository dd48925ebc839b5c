// The network search scheduling: when a search runs, which hosts it
// probes, how a manual search overtakes a background one, how searches are
// cancelled, and the search state the page sees. The results go into the
// registry, whose device list shows them.
//
// One search runs at a time (the search slot). The discovery loop runs a
// background search at start and then 20 s after each search ends; a
// manual search cancels a running background search and waits for the
// slot; a cancel ends the running search and every manual search still
// waiting. Adding a host probes it beside any search, without the slot.
//
// Threads: the discovery loop (one, joined by close); manual searches and
// host probes on the threads of the page's calls; the backend reports
// found modules from its own threads. Lock order: the controller's mutex
// (shared with the registry) guards every field here; the backend's search
// and context cancels run after it is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/net_device.h"
#include "core/net_search.h"
#include "panel/registry.h"

namespace panel {

struct PanelTestAccess;

// The pause between the end of a background search and the next one.
inline constexpr auto kSearchInterval = std::chrono::seconds(20);

class NetSearcher {
 public:
  NetSearcher(std::mutex& mu, Registry& reg, std::shared_ptr<backend::Backend> be, base::Clock& clock);
  ~NetSearcher();
  NetSearcher(const NetSearcher&) = delete;
  NetSearcher& operator=(const NetSearcher&) = delete;

  // Starts the discovery loop.
  void start();
  // Cancels every search and the loop and waits for the loop. Idempotent.
  void close();

  core::NetSearch SearchNetwork();
  void CancelSearch();
  core::NetSearch NetSearchState() const;
  base::Result<core::NetDevice> AddHost(const std::string& host);

 private:
  friend struct PanelTestAccess;

  void discoveryLoop();
  void backgroundSearch();
  // Runs one search; the caller holds the slot.
  core::NetSearch search(bool manual, std::int64_t generation);
  core::NetSearch cancelledLocked();
  // The state with "running" as it is now.
  core::NetSearch stateLocked() const;
  void releaseSlot();

  std::mutex& mu_;
  Registry& reg_;
  std::shared_ptr<backend::Backend> be_;
  const base::Context ctx_;  // the life of the background work; ended by close

  // Under mu_.
  std::condition_variable slotCv_;  // the slot freed or a cancel came
  bool slotHeld_ = false;
  std::int64_t cancelGen_ = 0;
  std::optional<base::Context> searchCancel_;  // the running search
  core::NetSearch netSearch_;
  std::string searching_;  // "", "background" or "manual"
  int manualWait_ = 0;
  // Modules added by address while the running search runs; merged again
  // when that search replaces the results.
  std::vector<core::NetDevice> addedDuring_;

  std::thread loop_;
};

}  // namespace panel
