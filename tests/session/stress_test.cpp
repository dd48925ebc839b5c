// Many callers on live sessions (real clock, so the poller runs) while the
// sessions open and close under them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "base/format.h"
#include "session/errors.h"
#include "session/recorder.h"
#include "session/session.h"
#include "sim/panel.h"
#include "transport/serial.h"

namespace {

using namespace std::chrono_literals;
using session::Session;
using SessionPtr = std::shared_ptr<Session>;

// Every error a caller may see while other callers move the cover, stop it,
// switch the light and close the session.
bool Expected(const base::Error& e) {
  if (base::Is(e, session::ErrNotConnected) || base::Is(e, session::ErrCancelled) ||
      base::Is(e, session::ErrCoverOpen) || e.text() == "the cover stopped before it was closed" ||
      e.text().starts_with("the panel did not accept the target") ||
      e.text() == "the light did not confirm off, so the cover was not moved") {  // the check carries no cause
    return true;
  }
  // Reading the cover state gives one line per failed read.
  if (e.text().find('\n') == std::string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = e.text().find('\n', start);
    if (e.text().substr(start, end - start) != session::ErrNotConnected.text()) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Results that were neither a success nor an expected error.
class Verdicts {
 public:
  void Check(const std::string& what, const base::Status& st) {
    (st ? succeeded_ : failed_)++;
    if (st || Expected(st.error())) return;
    std::lock_guard lock(mu_);
    unexpected_.push_back(what + ": " + st.error().text());
  }
  template <class T>
  void Check(const std::string& what, const base::Result<T>& r) {
    Check(what, r ? base::Ok() : base::Status(r.error()));
  }
  // A call on a closed session that must answer "not connected".
  template <class R>
  void NotConnected(const std::string& what, const R& r) {
    if (!r && base::Is(r.error(), session::ErrNotConnected)) return;
    std::lock_guard lock(mu_);
    unexpected_.push_back(what + " after Close: " + (r ? std::string("success") : r.error().text()));
  }
  void Add(const std::string& text) {
    std::lock_guard lock(mu_);
    unexpected_.push_back(text);
  }
  int Succeeded() const { return succeeded_.load(); }
  int Failed() const { return failed_.load(); }
  std::vector<std::string> Unexpected() const {
    std::lock_guard lock(mu_);
    return unexpected_;
  }

 private:
  std::atomic<int> succeeded_{0}, failed_{0};
  mutable std::mutex mu_;
  std::vector<std::string> unexpected_;
};

// The calls that go straight to the panel: each must answer "not connected"
// once the session is closed. (Cover and light requests first judge the
// cached state, so they may answer "cancelled" or the cover-open error.)
void CheckClosed(Session& s, Verdicts& v) {
  v.NotConnected("Cmd", s.Cmd("GPOS"));
  v.NotConnected("Raw", s.Raw("GLBR"));
  v.NotConnected("Stop", s.Stop());
  v.NotConnected("LightOff", s.LightOff());
  v.NotConnected("SetBrightness", s.SetBrightness(100));
  v.NotConnected("Debug", s.Debug());
  v.NotConnected("Upload", s.Upload("image", nullptr));
  s.Refresh();
}

// Runs the bodies on threads of their own and joins them. A body that has not
// ended in `limit` is a deadlock: the test program stops with a message rather
// than hang.
void RunAll(const std::vector<std::function<void()>>& bodies, std::chrono::seconds limit) {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t ended = 0;
  std::vector<std::thread> threads;
  for (const auto& body : bodies) {
    threads.emplace_back([&, body] {
      body();
      {
        std::lock_guard lock(mu);
        ++ended;
      }
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return ended == bodies.size(); })) {
      std::fprintf(stderr, "deadlock: %zu of %zu threads still running after %llds\n", bodies.size() - ended,
                   bodies.size(), static_cast<long long>(limit.count()));
      std::abort();
    }
  }
  for (auto& t : threads) t.join();
}

// Short-lived threads of a closed session hold it until they end; they must
// be gone before the panel and the emitter are destroyed.
void AwaitLastOwner(SessionPtr& s) {
  for (int i = 0; s && s.use_count() > 1 && i < 5000; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(s.use_count(), 1);
  s.reset();
}

base::Result<SessionPtr> OpenOn(sim::Panel& panel, std::shared_ptr<session::Emitter> emitter) {
  // The port stays held until the previous session's worker has closed it.
  for (int attempt = 0;; ++attempt) {
    auto link = transport::OpenSerial(panel.path());
    if (!link) {
      if (base::Is(link.error(), transport::ErrPortBusy) && attempt < 200) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      return link.error();
    }
    return Session::Open(std::move(*link), "usb:stress", panel.path(), "", std::move(emitter), base::RealClock());
  }
}

// One panel whose session an owner opens and closes again and again.
struct Slot {
  sim::Panel panel;
  std::shared_ptr<testing_support::Recorder> recorder = std::make_shared<testing_support::Recorder>();
  std::mutex mu;
  SessionPtr current;              // guarded by mu
  std::vector<SessionPtr> closed;  // every session the owner has closed

  SessionPtr Get() {
    std::lock_guard lock(mu);
    return current;
  }
  void Set(SessionPtr s) {
    std::lock_guard lock(mu);
    current = std::move(s);
  }
  void Forget(const SessionPtr& s) {
    std::lock_guard lock(mu);
    if (current == s) current = nullptr;
  }
};

TEST(SessionStress, CallersOpenAndCloseConcurrently) {
  constexpr int kOperations = 200;  // worker calls, opens and closes together
  constexpr int kWorkers = 6;
  std::array<Slot, 2> slots;
  std::atomic<int> budget{kOperations};
  std::atomic<int> opened{0};
  Verdicts verdicts;
  auto take = [&] { return budget.fetch_sub(1) > 0; };

  std::vector<std::function<void()>> bodies;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    bodies.push_back([&, i] {
      Slot& slot = slots[i];
      std::mt19937 rng(static_cast<unsigned>(100 + i));
      while (take()) {
        auto s = OpenOn(slot.panel, slot.recorder);
        if (!s) {
          verdicts.Add("Open: " + s.error().text());
          budget = 0;  // the workers stop too
          return;
        }
        ++opened;
        slot.Set(*s);
        // Served until its time is up, the operations are used up, or a worker closed it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100 + rng() % 300);
        while (std::chrono::steady_clock::now() < until && budget.load() > 0 && slot.Get() == *s) {
          std::this_thread::sleep_for(5ms);
        }
        slot.Set(nullptr);
        (void)take();
        (*s)->Close();
        CheckClosed(**s, verdicts);
        slot.closed.push_back(*s);
      }
    });
  }
  for (int w = 0; w < kWorkers; ++w) {
    bodies.push_back([&, w] {
      std::mt19937 rng(static_cast<unsigned>(w + 1));
      while (budget.load() > 0) {
        Slot& slot = slots[rng() % slots.size()];
        SessionPtr s = slot.Get();
        if (!s) {
          std::this_thread::sleep_for(2ms);
          continue;
        }
        if (!take()) break;
        const int level = 1 + static_cast<int>(rng() % 4096);
        switch (rng() % 12) {
          case 0:
            verdicts.Check("Stop", s->Stop());
            break;
          case 1:
            verdicts.Check("LightOn", s->LightOn(level, false));
            break;
          case 2:
            verdicts.Check("LightOn auto-close", s->LightOn(level, rng() % 4 == 0));
            break;
          case 3:
            verdicts.Check("LightOff", s->LightOff());
            break;
          case 4:
            verdicts.Check("OpenCover", s->OpenCover());
            break;
          case 5:
            verdicts.Check("CloseCover", s->CloseCover());
            break;
          case 6:
            s->Refresh();
            break;
          case 7:
            verdicts.Check("Cmd", s->Cmd("GPOS"));
            break;
          case 8:
            verdicts.Check("Cmd write", s->Cmd(base::Sprintf("SLBR%d", level)));
            break;
          case 9:
            verdicts.Check("SetBrightness", s->SetBrightness(level));
            break;
          case 10:
            (void)s->Status();
            (void)s->Device();
            verdicts.Check("Raw", s->Raw("GLON"));
            break;
          default:
            if (rng() % 6 == 0) {
              s->Close();  // while others still use it; the owner closes it again later
              verdicts.NotConnected("Cmd", s->Cmd("GPOS"));
              slot.Forget(s);
            } else {
              verdicts.Check("Cmd", s->Cmd("GLBR"));
            }
            break;
        }
      }
    });
  }
  RunAll(bodies, 120s);

  EXPECT_EQ(verdicts.Unexpected(), std::vector<std::string>{});
  EXPECT_GE(opened.load(), 2);
  EXPECT_GT(verdicts.Succeeded(), 0);
  std::printf("%d sessions opened; %d calls succeeded, %d failed as expected\n", opened.load(), verdicts.Succeeded(),
              verdicts.Failed());
  for (auto& slot : slots) {
    EXPECT_EQ(slot.recorder->Losses(), std::vector<std::string>{});  // closing is not a loss
    for (auto& s : slot.closed) AwaitLastOwner(s);
  }
}

// An emitter that closes its session from inside one of its callbacks.
class ClosingEmitter : public testing_support::Recorder {
 public:
  using Trigger = std::function<bool(const core::LogLine*, const core::Status*)>;
  explicit ClosingEmitter(Trigger trigger) : trigger_(std::move(trigger)) {}

  void Arm(const SessionPtr& s) {
    std::lock_guard lock(mu_);
    target_ = s;
  }
  void Log(const core::LogLine& line) override {
    Recorder::Log(line);
    if (trigger_(&line, nullptr)) fire();
  }
  void Status(const core::Status& status) override {
    Recorder::Status(status);
    if (trigger_(nullptr, &status)) fire();
  }
  // Whether a callback has closed the session; the Close may still be under way on another thread.
  bool AwaitFired() const {
    for (int i = 0; !fired_.load() && i < 10000; ++i) std::this_thread::sleep_for(1ms);
    return fired_.load();
  }

 private:
  void fire() {
    SessionPtr s;
    {
      std::lock_guard lock(mu_);
      s = target_.lock();
    }
    if (!s) return;
    s->Close();  // no lock of ours is held here
    fired_ = true;
  }

  Trigger trigger_;
  std::mutex mu_;
  std::weak_ptr<Session> target_;
  std::atomic<bool> fired_{false};
};

struct CallbackCase {
  const char* name;
  ClosingEmitter::Trigger trigger;
};

class CloseFromCallback : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(CloseFromCallback, EndsWithoutDeadlock) {
  sim::Panel panel;
  auto emitter = std::make_shared<ClosingEmitter>(GetParam().trigger);
  auto opened = OpenOn(panel, emitter);
  ASSERT_TRUE(opened) << opened.error().text();
  SessionPtr s = std::move(*opened);
  emitter->Arm(s);
  Verdicts verdicts;
  std::vector<std::function<void()>> bodies;
  for (int w = 0; w < 4; ++w) {
    bodies.push_back([&, w] {
      for (int i = 0; i < 15; ++i) {
        switch ((w + i) % 5) {
          case 0:
            verdicts.Check("Cmd", s->Cmd("SLBR77"));  // the worker logs "tx [SLBR77]"
            break;
          case 1:
            verdicts.Check("Upload", s->Upload("fw", nullptr));  // the caller logs "tx [UFRM2|…"
            break;
          case 2:
            verdicts.Check("SetBrightness", s->SetBrightness(200));  // the caller publishes
            break;
          case 3:
            s->Refresh();
            break;
          default:
            verdicts.Check("Stop", s->Stop());
            break;
        }
      }
    });
  }
  RunAll(bodies, 60s);
  EXPECT_EQ(verdicts.Unexpected(), std::vector<std::string>{});
  EXPECT_TRUE(emitter->AwaitFired());
  CheckClosed(*s, verdicts);
  EXPECT_EQ(verdicts.Unexpected(), std::vector<std::string>{});
  EXPECT_TRUE(emitter->Losses().empty());
  AwaitLastOwner(s);
}

INSTANTIATE_TEST_SUITE_P(Triggers, CloseFromCallback,
                         ::testing::Values(CallbackCase{"workerLogLine",
                                                        [](const core::LogLine* l, const core::Status*) {
                                                          return l && l->Kind == "tx" && l->Text == "[SLBR77]";
                                                        }},
                                           CallbackCase{"callerLogLine",
                                                        [](const core::LogLine* l, const core::Status*) {
                                                          return l && l->Kind == "tx" && l->Text.starts_with("[UFRM");
                                                        }},
                                           CallbackCase{"statusReport",
                                                        [](const core::LogLine*, const core::Status* st) {
                                                          return st != nullptr;
                                                        }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
