// The install or recovery the page started last, as the program keeps it
// for a page loaded again after its web process ended: what runs, the
// connected device at its start, the progress it has reported, and its
// answer until a page has shown it and settled what it offers.
//
// Threads: any; the page's calls come on threads of their own. One mutex,
// never held while anything is called out.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/flash.h"
#include "wl/wl.h"

namespace app {

class LastRun {
 public:
  // A run of `kind` ("update", "system", "recovery" or "module", as the
  // page names its runs) begins with `device` connected (null when none).
  // Answers the run's number, or 0 while another run is under way: that
  // one stays and this call is not kept.
  std::uint64_t Begin(std::string kind, base::Json device);
  // A progress report of the run under way; ignored when none is.
  void Event(const core::FlashEvent& event);
  // Run `id` ended with the operation's answer.
  void End(std::uint64_t id, const wl::CallResult& answer);
  // A page has shown the answer of run `id` and settled its offers: it is
  // not kept any more. A run under way, or another run, is not touched.
  void Taken(std::uint64_t id);

  // What a page reads: null when nothing runs and no answer waits for a
  // page; else {"run", "kind", "running", "device", "events"} with the run's
  // number, and, once the run has ended, its answer as "result" or "error".
  base::Json View() const;

 private:
  mutable std::mutex mu_;
  std::uint64_t id_ = 0;  // the last run; 0 before the first
  std::string kind_;
  base::Json device_;
  // Consecutive reports of one stage in one state are kept as one (the last
  // percentage, the last message given), so a run keeps a few entries per
  // stage however long its transfer reports.
  std::vector<core::FlashEvent> events_;
  bool running_ = false;
  bool taken_ = false;
  std::optional<wl::CallResult> answer_;
};

}  // namespace app
