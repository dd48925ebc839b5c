// The worker, the job queue, one exchange, the loss rule and the reports.
#include "session/engine.h"

#include "base/format.h"
#include "kr4/errors.h"
#include "kr4/number.h"
#include "kr4/reply.h"
#include "session/errors.h"
#include "session/redact.h"

namespace session {

// The submitter and the worker share this state. A submitter that gives up on quit leaves the
// worker still holding its reference.
struct Engine::JobState {
  explicit JobState(Job j) : job(std::move(j)) {}
  Job job;
  bool done = false;  // guarded by qmu_
  base::Result<std::string> result = std::string();
};

Engine::Engine(std::unique_ptr<transport::Transport> link, std::shared_ptr<Emitter> emitter, Clock& clock)
    : clock_(clock), emit_(std::move(emitter)), t0_(clock.Now()), link_(std::move(link)) {
  state_.dev.Conn = link_->Kind();
  state_.st = core::InitialStatus();
}

Engine::~Engine() {
  // Close joins every thread except the calling one; joinThreads then handles whatever Close left.
  Close();
  joinThreads();
}

void Engine::startWorker() {
  std::lock_guard lock(mu_);
  worker_ = std::thread([this] { queue(); });
}

void Engine::markOpened() {
  std::lock_guard lock(mu_);
  opened_ = true;
}

bool Engine::markHandedOut() {
  std::lock_guard lock(mu_);
  // A session that is already closed or lost is refused, so the opener does not hand out a dead
  // session.
  if (closed_ || lossReason_) return false;
  handedOut_ = true;
  return true;
}

void Engine::startResident(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // After Close, fn is never started.
  if (closed_) return;
  residents_.emplace_back(std::move(fn));
}

void Engine::startHelper(std::function<void()> fn) {
  // The thread holds the session until it has finished, so it never runs on
  // a destroyed session; nothing else waits for it. A session whose last
  // owner is gone is being destroyed (its destructor may be joining the
  // worker that asks for this helper): it starts nothing.
  std::shared_ptr<Engine> self = weak_from_this().lock();
  if (!self) return;
  std::thread([self = std::move(self), fn = std::move(fn)] { fn(); }).detach();
}

void Engine::Close() {
  std::vector<std::thread> joining;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    // A Close from inside the worker or a resident thread (an emitter
    // callback) leaves that one to the owner's destructor.
    auto self = std::this_thread::get_id();
    // The threads are moved out under mu_ and joined only after it is released, because the
    // threads being joined may lock mu_ themselves.
    if (worker_.joinable() && worker_.get_id() != self) joining.push_back(std::move(worker_));
    for (auto& t : residents_) {
      if (t.joinable() && t.get_id() != self) joining.push_back(std::move(t));
    }
  }
  {
    std::lock_guard lock(qmu_);
    // quit_ is set under qmu_, so that both the worker and callers waiting in submit see it in
    // their wait predicates.
    quit_ = true;
  }
  qcv_.notify_all();
  quitCv_.notify_all();
  for (auto& t : joining) t.join();
}

void Engine::joinThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.push_back(std::move(worker_));
    for (auto& t : residents_) threads.push_back(std::move(t));
    residents_.clear();
  }
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    // A thread cannot join itself, so the calling thread is detached instead.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

// --- queries ---

core::DeviceInfo Engine::Device() const {
  std::lock_guard lock(mu_);
  core::DeviceInfo d = state_.dev;
  if (missing_.empty()) {
    // With no unknown commands, Missing is left empty rather than holding an empty list.
    d.Missing.reset();
  } else {
    d.Missing = std::vector<std::string>(missing_.begin(), missing_.end());
  }
  return d;
}

core::Status Engine::Status() const {
  std::lock_guard lock(mu_);
  return state_.st;
}

kr4::Caps Engine::Caps() const {
  std::lock_guard lock(mu_);
  return state_.dev.Caps;
}

bool Engine::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::optional<std::string> Engine::LossReason() const {
  std::lock_guard lock(mu_);
  return lossReason_;
}

bool Engine::isMissing(const std::string& cmd) const {
  std::lock_guard lock(mu_);
  return missing_.contains(cmd);
}

std::optional<Engine::Clock::TimePoint> Engine::lastWrite() const {
  std::lock_guard lock(mu_);
  return lastWrite_;
}

bool Engine::sleepOpen(Clock::Duration d) {
  std::unique_lock lock(mu_);
  clock_.WaitFor(lock, quitCv_, d, [&] { return closed_; });
  return !closed_;
}

// --- the worker ---

void Engine::queue() {
  for (;;) {
    std::shared_ptr<JobState> js;
    {
      std::unique_lock lock(qmu_);
      qcv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
      // quit_ wins over queued jobs: jobs still waiting are abandoned, and their submitters wake
      // up and get ErrNotConnected.
      if (quit_) break;
      js = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job with fn gets the link directly, skipping exchange's logging, missed-reply count and
    // reply parsing.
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

base::Result<std::string> Engine::submit(Job job) {
  auto js = std::make_shared<JobState>(std::move(job));
  std::unique_lock lock(qmu_);
  if (quit_) return ErrNotConnected;
  jobs_.push_back(js);
  qcv_.notify_all();
  qcv_.wait(lock, [&] { return js->done || quit_; });
  // A job that finished before quit still returns its own result.
  if (js->done) return js->result;
  return ErrNotConnected;
}

base::Result<std::string> Engine::exchange(const transport::Request& req, bool quiet) {
  const std::string shown = redactCmd(req.Cmd);
  if (!quiet) emitLog("tx", "[" + shown + "]", false);
  if (isStoringCommand(req.Cmd)) {
    std::lock_guard lock(mu_);
    // lastWrite is stamped before the exchange, so a storing command that fails still counts as
    // written.
    lastWrite_ = clock_.Now();
  }
  base::Result<std::string> r = link_->Exchange(req);
  if (!r) {
    const std::string& text = r.error().text();
    emitLog("error", "[" + shown + "] " + text, quiet);
    bool report;
    {
      std::lock_guard lock(mu_);
      // Each timeout adds one, and any other failure jumps straight to the limit. Two timeouts
      // leave the count at 2, and a third reaches 3 and triggers a report; one non-timeout error
      // reports at once.
      timeouts_ = isTimeout(text) ? timeouts_ + 1 : kMissedRepliesForLoss;
      // Before the handshake has succeeded a failed read speaks only for
      // itself: the handshake decides what its reads' failures mean, and a
      // dead link fails the first poll after it.
      report = timeouts_ >= kMissedRepliesForLoss && opened_ && !closed_;
      // Only the first loss reason is kept.
      if (report && !lossReason_) lossReason_ = text;
    }
    // lost runs on a helper thread because its Close joins the worker, which is the thread running
    // this exchange.
    if (report) startHelper([this, text] { lost(text); });
    return r.error();
  }
  {
    std::lock_guard lock(mu_);
    // One successful exchange resets the count of missed replies.
    timeouts_ = 0;
  }
  if (req.NoReply) return std::string();
  base::Result<std::string> parsed = kr4::ParseReply(*r);
  // A failed reply to a mailbox read is replaced with the mailbox error.
  if (!parsed && isMailboxRead(req.Cmd)) parsed = mailboxError(parsed.error());
  if (!quiet || !parsed) {
    emitLog(parsed ? "rx" : "error", loggedReply(req.Cmd, *r, req.Long), quiet);
  }
  // Unknown commands are recorded by their first four characters, which feed Device().Missing.
  if (!parsed && kr4::IsUnknown(parsed.error()) && req.Cmd.size() >= 4) {
    std::lock_guard lock(mu_);
    missing_.insert(req.Cmd.substr(0, 4));
  }
  return parsed;
}

void Engine::lost(const std::string& reason) {
  bool report;
  {
    std::lock_guard lock(mu_);
    // A loss before the handshake or after Close does nothing. The emitter hears of a loss only
    // once the session was handed out.
    if (closed_ || !opened_) return;
    report = handedOut_;
  }
  Close();
  if (report) emit_->Lost(reason);
}

// --- command operations ---

base::Result<std::string> Engine::send(const std::string& cmd, bool quiet) {
  Job job;
  job.req = transport::Request{cmd, kCommandTimeout, false, false};
  job.poll = quiet;
  return submit(std::move(job));
}

base::Result<std::string> Engine::Cmd(const std::string& cmd) { return send(cmd, false); }

base::Result<std::string> Engine::Long(const std::string& cmd, Clock::Duration timeout) {
  Job job;
  job.req = transport::Request{cmd, timeout, true, false};
  return submit(std::move(job));
}

base::Error Engine::pollParseError(const std::string& cmd, const base::Error& err) {
  emitLog("error", "[" + redactCmd(cmd) + "] " + err.text(), true);
  return err;
}

base::Result<int> Engine::num(const std::string& cmd) {
  auto v = send(cmd, false);
  if (!v) return v.error();
  auto n = kr4::Num(*v);
  // A reply that is not a number is reported with an excerpt of its text; pollNum instead logs the
  // parse error as a quiet poll line.
  if (!n) return base::Errorf("[%s] returned %s", cmd, base::QuoteExcerpt(*v));
  return *n;
}

base::Result<int> Engine::pollNum(const std::string& cmd) {
  auto v = send(cmd, true);
  if (!v) return v.error();
  auto n = kr4::Num(*v);
  if (!n) return pollParseError(cmd, n.error());
  return *n;
}

base::Result<std::int64_t> Engine::num64(const std::string& cmd) {
  auto v = send(cmd, false);
  if (!v) return v.error();
  auto n = kr4::Num64(*v);
  if (!n) return base::Errorf("[%s] returned %s", cmd, base::QuoteExcerpt(*v));
  return *n;
}

base::Result<std::int64_t> Engine::pollNum64(const std::string& cmd) {
  auto v = send(cmd, true);
  if (!v) return v.error();
  auto n = kr4::Num64(*v);
  if (!n) return pollParseError(cmd, n.error());
  return *n;
}

base::Status Engine::ok(const std::string& cmd) {
  auto v = send(cmd, false);
  if (!v) return v.error();
  return base::Ok();
}

// --- reports ---

void Engine::info(const std::string& kind, const std::string& text) { emitLog(kind, text, false); }

void Engine::emitLog(const std::string& kind, const std::string& text, bool poll) {
  emit_->Log(core::NewLogLine(kind, text, poll));
}

// Status() copies under mu_, and the emit happens after the lock is released.
void Engine::publish() { emit_->Status(Status()); }

void Engine::emitDevice() { emit_->Device(Device()); }

void Engine::setOperation(const std::string& op) {
  {
    std::lock_guard lock(mu_);
    state_.st.Operation = op;
  }
  publish();
}

}  // namespace session
