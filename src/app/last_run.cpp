#include "app/last_run.h"

#include <utility>

namespace app {

std::uint64_t LastRun::Begin(std::string kind, base::Json device) {
  std::lock_guard lock(mu_);
  if (running_) return 0;
  ++id_;
  kind_ = std::move(kind);
  device_ = std::move(device);
  events_.clear();
  running_ = true;
  taken_ = false;
  answer_.reset();
  return id_;
}

void LastRun::Event(const core::FlashEvent& event) {
  std::lock_guard lock(mu_);
  if (!running_) return;
  if (!events_.empty() && events_.back().Stage == event.Stage && events_.back().State == event.State) {
    core::FlashEvent& last = events_.back();
    last.Percent = event.Percent;
    if (!event.Message.empty()) last.Message = event.Message;
    return;
  }
  events_.push_back(event);
}

void LastRun::End(std::uint64_t id, const wl::CallResult& answer) {
  std::lock_guard lock(mu_);
  if (id != id_ || !running_) return;
  running_ = false;
  answer_ = answer;
}

void LastRun::Taken(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (id == id_ && !running_) taken_ = true;
}

base::Json LastRun::View() const {
  std::lock_guard lock(mu_);
  if (id_ == 0 || (!running_ && taken_)) return nullptr;
  base::Json view = {{"run", id_}, {"kind", kind_}, {"running", running_}, {"device", device_}, {"events", events_}};
  if (!running_ && answer_) {
    if (answer_->error) {
      view["error"] = *answer_->error;
    } else {
      view["result"] = answer_->value;
    }
  }
  return view;
}

}  // namespace app
