// Opening, closing, the worker and the command engine of a USB session.
#include "session/session.h"

#include "base/format.h"
#include "kr4/errors.h"
#include "kr4/number.h"
#include "kr4/reply.h"
#include "session/errors.h"
#include "session/redact.h"

namespace session {

struct Session::JobState {
  explicit JobState(Job j) : job(std::move(j)) {}
  Job job;
  bool done = false;  // guarded by qmu_
  base::Result<std::string> result = std::string();
};

Session::Session(std::unique_ptr<transport::Transport> link, std::string id, std::string address,
                 std::string usbSerial, std::shared_ptr<Emitter> emitter, Clock& clock)
    : clock_(clock), emit_(std::move(emitter)), t0_(clock.Now()), link_(std::move(link)) {
  dev_.ID = std::move(id);
  dev_.Conn = link_->Kind();
  dev_.Address = std::move(address);
  dev_.Serial = std::move(usbSerial);
  st_ = core::InitialStatus();
}

base::Result<std::shared_ptr<Session>> Session::Open(std::unique_ptr<transport::Transport> link, std::string id,
                                                     std::string address, std::string usbSerial,
                                                     std::shared_ptr<Emitter> emitter, Clock& clock) {
  std::shared_ptr<Session> s(
      new Session(std::move(link), std::move(id), std::move(address), std::move(usbSerial), std::move(emitter), clock));
  {
    std::lock_guard lock(s->mu_);
    s->worker_ = std::thread([p = s.get()] { p->queue(); });
  }
  if (auto st = s->identify(); !st) {
    s->Close();
    return st.error();
  }
  {
    std::lock_guard lock(s->mu_);
    s->opened_ = true;
  }
  s->poll(true);
  // A link lost during the first poll ends the opening: a dead session is
  // never handed out, and its poller never starts.
  {
    std::lock_guard lock(s->mu_);
    if (!s->closed_ && !s->lossReason_) {
      s->handedOut_ = true;
      s->pollerThread_ = std::thread([p = s.get()] { p->poller(); });
      return s;
    }
  }
  base::Error err = ErrNotConnected;
  {
    std::lock_guard lock(s->mu_);
    if (s->lossReason_) err = base::Error(*s->lossReason_);
  }
  s->Close();
  return err;
}

Session::~Session() {
  Close();
  for (std::thread* t : {&worker_, &pollerThread_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
    } else {
      t->join();
    }
  }
}

void Session::Close() {
  std::thread worker, poller;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    // Threads other than the worker and the poller join them here; a Close
    // from inside one of them (an emitter callback) leaves that one to the
    // destructor.
    auto self = std::this_thread::get_id();
    if (worker_.joinable() && worker_.get_id() != self) worker = std::move(worker_);
    if (pollerThread_.joinable() && pollerThread_.get_id() != self) poller = std::move(pollerThread_);
  }
  {
    std::lock_guard lock(qmu_);
    quit_ = true;
  }
  qcv_.notify_all();
  quitCv_.notify_all();
  if (worker.joinable()) worker.join();
  if (poller.joinable()) poller.join();
}

core::DeviceInfo Session::Device() const {
  std::lock_guard lock(mu_);
  core::DeviceInfo d = dev_;
  if (missing_.empty()) {
    d.Missing.reset();
  } else {
    d.Missing = std::vector<std::string>(missing_.begin(), missing_.end());
  }
  return d;
}

core::Status Session::Status() const {
  std::lock_guard lock(mu_);
  return st_;
}

bool Session::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::optional<std::string> Session::LossReason() const {
  std::lock_guard lock(mu_);
  return lossReason_;
}

kr4::Caps Session::Caps() const {
  std::lock_guard lock(mu_);
  return dev_.Caps;
}

// --- the worker ---

void Session::queue() {
  for (;;) {
    std::shared_ptr<JobState> js;
    {
      std::unique_lock lock(qmu_);
      qcv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
      if (quit_) break;
      js = std::move(jobs_.front());
      jobs_.pop_front();
    }
    base::Result<std::string> r = js->job.fn ? js->job.fn(*link_) : exchange(js->job.req, js->job.poll);
    {
      std::lock_guard lock(qmu_);
      js->result = std::move(r);
      js->done = true;
    }
    qcv_.notify_all();
  }
  (void)link_->Close();
}

base::Result<std::string> Session::submit(Job job) {
  auto js = std::make_shared<JobState>(std::move(job));
  std::unique_lock lock(qmu_);
  if (quit_) return ErrNotConnected;
  jobs_.push_back(js);
  qcv_.notify_all();
  qcv_.wait(lock, [&] { return js->done || quit_; });
  if (js->done) return js->result;
  return ErrNotConnected;
}

base::Result<std::string> Session::exchange(const transport::Request& req, bool quiet) {
  const std::string shown = redactCmd(req.Cmd);
  if (!quiet) emitLog("tx", "[" + shown + "]", false);
  if (req.Cmd.starts_with("S")) {
    std::string code = req.Cmd.substr(0, 4);
    if (code != "STOP" && code != "SMOV" && code != "SLON") {
      std::lock_guard lock(mu_);
      lastWrite_ = clock_.Now();
    }
  }
  base::Result<std::string> r = link_->Exchange(req);
  if (!r) {
    const std::string& text = r.error().text();
    emitLog("error", "[" + shown + "] " + text, quiet);
    int count;
    {
      std::lock_guard lock(mu_);
      timeouts_ = isTimeout(text) ? timeouts_ + 1 : kMissedRepliesForLoss;
      count = timeouts_;
      if (count >= kMissedRepliesForLoss && !lossReason_) lossReason_ = text;
    }
    if (count >= kMissedRepliesForLoss) startHelper([this, text] { lost(text); });
    return r.error();
  }
  {
    std::lock_guard lock(mu_);
    timeouts_ = 0;
  }
  if (req.NoReply) return std::string();
  base::Result<std::string> parsed = kr4::ParseReply(*r);
  if (!quiet || !parsed) {
    emitLog(parsed ? "rx" : "error", loggedReply(req.Cmd, *r, req.Long, parsed.has_value()), quiet);
  }
  if (!parsed && kr4::IsUnknown(parsed.error()) && req.Cmd.size() >= 4) {
    std::lock_guard lock(mu_);
    missing_.insert(req.Cmd.substr(0, 4));
  }
  return parsed;
}

void Session::lost(const std::string& reason) {
  bool report;
  {
    std::lock_guard lock(mu_);
    if (closed_ || !opened_) return;
    report = handedOut_;
  }
  Close();
  if (report) emit_->Lost(reason);
}

void Session::startHelper(std::function<void()> fn) {
  // The thread holds the session until it has finished, so it never runs on
  // a destroyed session; nothing else waits for it.
  std::thread([self = shared_from_this(), fn = std::move(fn)] { fn(); }).detach();
}

// --- command operations ---

base::Result<std::string> Session::send(const std::string& cmd, bool quiet) {
  Job job;
  job.req = transport::Request{cmd, kCommandTimeout, false, false};
  job.poll = quiet;
  return submit(std::move(job));
}

base::Result<std::string> Session::Cmd(const std::string& cmd) { return send(cmd, false); }

base::Result<std::string> Session::Long(const std::string& cmd, Clock::Duration timeout) {
  Job job;
  job.req = transport::Request{cmd, timeout, true, false};
  return submit(std::move(job));
}

base::Result<int> Session::num(const std::string& cmd) {
  auto v = send(cmd, false);
  if (!v) return v.error();
  auto n = kr4::Num(*v);
  if (!n) return base::Errorf("[%s] returned %q", cmd, *v);
  return static_cast<int>(*n);
}

base::Result<int> Session::pollNum(const std::string& cmd) {
  auto v = send(cmd, true);
  if (!v) return v.error();
  auto n = kr4::Num(*v);
  if (!n) return n.error();
  return static_cast<int>(*n);
}

base::Status Session::ok(const std::string& cmd) {
  auto v = send(cmd, false);
  if (!v) return v.error();
  return base::Ok();
}

void Session::info(const std::string& kind, const std::string& text) { emitLog(kind, text, false); }

void Session::emitLog(const std::string& kind, const std::string& text, bool poll) {
  emit_->Log(core::NewLogLine(kind, text, poll));
}

void Session::publish() { emit_->Status(Status()); }

bool Session::isMissing(const std::string& cmd) const {
  std::lock_guard lock(mu_);
  return missing_.contains(cmd);
}

void Session::Pause() {
  std::lock_guard lock(mu_);
  ++pause_;
}

void Session::Resume() {
  std::lock_guard lock(mu_);
  --pause_;
}

}  // namespace session
