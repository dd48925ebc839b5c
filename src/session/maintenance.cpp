// Restart, diagnostics, configuration backup, calibration and the full
// firmware upload.
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "base/digest.h"
#include "base/format.h"
#include "kr4/errors.h"
#include "kr4/reply.h"
#include "session/maintenance.h"


namespace session {

namespace {
constexpr auto kStoreBeforeRestart = std::chrono::seconds(6);
constexpr auto kDumpTimeout = std::chrono::seconds(15);
constexpr auto kBackupReadTimeout = std::chrono::seconds(10);
constexpr auto kCalibrationTimeout = std::chrono::seconds(120);
constexpr auto kUploadReplyTimeout = std::chrono::seconds(20);
constexpr const char* kRegisterSeparator = "\n---- STS REGISTERS (MDBG) ----\n";

// Passes upload progress on to the caller only while the caller still waits for the upload. A
// session closed during an upload lets its caller go at once, while the worker goes on writing
// the image; the caller's callback must not be called after that.
class ProgressRelay {
 public:
  explicit ProgressRelay(Maintenance::Progress fn) : fn_(std::move(fn)) {}

  void Report(int done, int total) {
    {
      std::lock_guard lock(mu_);
      if (gone_ || !fn_) return;
      ++running_;
    }
    fn_(done, total);
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    cv_.notify_all();
  }

  // The caller leaves: no report starts afterwards, and one under way ends first.
  void Detach() {
    std::unique_lock lock(mu_);
    gone_ = true;
    cv_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  const Maintenance::Progress fn_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool gone_ = false;
  int running_ = 0;
};
}  // namespace

base::Status Maintenance::Reboot() {
  Engine::Clock::Duration wait{0};
  if (auto last = e_.lastWrite()) wait = kStoreBeforeRestart - (e_.clock().Now() - *last);
  if (wait > Engine::Clock::Duration::zero()) {
    double secs = std::chrono::duration<double>(wait).count();
    e_.info("info", base::Sprintf("Waiting %d s for the panel to store recent changes before restarting…",
                               static_cast<long long>(std::llround(secs))));
    e_.clock().Sleep(wait);
  }
  Job job;
  job.req = transport::Request{"RBOT", Engine::kCommandTimeout, false, true};
  auto r = e_.submit(std::move(job));
  if (!r) return r.error();
  return base::Ok();
}

base::Result<std::string> Maintenance::Debug() {
  auto dump = e_.Long("DEBG", kDumpTimeout);
  if (!dump) return dump.error();
  if (e_.Caps().STS && !e_.isMissing("MDBG")) {
    if (auto regs = e_.Long("MDBG", kDumpTimeout)) return *dump + kRegisterSeparator + *regs;
  }
  return dump;
}

base::Result<std::string> Maintenance::MotorDebug() {
  if (!e_.Caps().STS) return base::Error("this product has no serial-bus servo");
  return e_.Long("MDBG", kDumpTimeout);
}

base::Status Maintenance::SaveBackup() { return e_.ok("SCBF"); }

base::Result<std::string> Maintenance::ReadBackup() { return e_.Long("GCBF", kBackupReadTimeout); }

base::Result<std::string> Maintenance::Calibrate() {
  if (!e_.Caps().Motor) return base::Error("this product has no motorized cover");
  polling_.Pause();
  e_.setOperation("Calibrating…");
  std::string cmd = e_.isMissing("CALD") ? "CALI" : "CALD";
  auto out = e_.Long(cmd, kCalibrationTimeout);
  if (!out && cmd == "CALD" && kr4::IsUnknown(out.error())) out = e_.Long("CALI", kCalibrationTimeout);
  e_.setOperation("");
  polling_.Resume();
  polling_.refreshLater();
  return out;
}

base::Status CheckManualPositions(int open, int closed) {
  if (open < 300 || open > 700 || closed < 2300 || closed > 2700) {
    return base::Error("open position must be 300–700 and closed position 2300–2700");
  }
  return base::Ok();
}

base::Status Maintenance::CalibrateManual(int open, int closed) {
  if (!e_.Caps().ManualCal) return base::Error("manual calibration is only available for the KR4 with a hobby servo");
  if (auto st = CheckManualPositions(open, closed); !st) return st;
  if (auto st = e_.ok(base::Sprintf("CALM%d|%d", open, closed)); !st) return st;
  polling_.refreshLater();
  return base::Ok();
}

base::Status Maintenance::Upload(const std::string& image, Progress progress) {
  if (image.empty()) return base::Error("empty firmware image");
  const std::string header = base::Sprintf("[UFRM%d|%s]", image.size(), base::Md5Hex(image));
  auto relay = std::make_shared<ProgressRelay>(std::move(progress));
  polling_.Pause();
  struct AtEnd {
    Polling* polling;
    ProgressRelay* relay;
    ~AtEnd() {
      relay->Detach();
      polling->Resume();
    }
  } atEnd{&polling_, relay.get()};
  e_.info("tx", base::Sprintf("%s + %d bytes", header, image.size()));
  Job job;
  // The job may outlive this call when the session closes under it, so it
  // owns what it uses.
  job.fn = [header, data = std::make_shared<const std::string>(image), relay](transport::Transport& link) {
    auto report = [relay](int done, int total) { relay->Report(done, total); };
    return link.Upload(header, *data, report, kUploadReplyTimeout);
  };
  auto reply = e_.submit(std::move(job));
  if (!reply) return reply.error();
  e_.info("rx", *reply);
  // The panel's refusals and device errors (a checksum mismatch, a short or
  // long image) are returned as they are; any other answer is unexpected.
  if (auto parsed = kr4::ParseReply(*reply); !parsed && kr4::IsPanelError(parsed.error())) return parsed.error();
  if (!reply->starts_with("(OK")) return base::Errorf("unexpected reply %s", base::QuoteExcerpt(*reply));
  return base::Ok();
}

}  // namespace session
