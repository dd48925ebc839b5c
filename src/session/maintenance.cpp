// Restart, diagnostics, configuration backup, calibration and the full
// firmware upload.
#include <cmath>

#include "base/digest.h"
#include "base/format.h"
#include "kr4/errors.h"
#include "kr4/reply.h"
#include "session/maintenance.h"
#include "session/raw_upload.h"


namespace session {

namespace {
// A restart waits until at least 6 s have passed since the engine's last recorded write.
constexpr auto kStoreBeforeRestart = std::chrono::seconds(6);
constexpr auto kDumpTimeout = std::chrono::seconds(15);
constexpr auto kBackupReadTimeout = std::chrono::seconds(10);
constexpr auto kCalibrationTimeout = std::chrono::seconds(120);
constexpr auto kUploadReplyTimeout = std::chrono::seconds(20);
constexpr const char* kRegisterSeparator = "\n---- STS REGISTERS (MDBG) ----\n";

}  // namespace

base::Status Maintenance::Reboot() {
  Engine::Clock::Duration wait{0};
  // For example, a write 2 s ago gives a 4 s wait, announced rounded to whole seconds. A write 7 s
  // ago gives a negative wait and no pause, and no recorded write gives no wait.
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

// The register dump is appended only when the product has the serial-bus servo and MDBG is not
// marked missing. If that read fails, it is dropped and the plain dump is returned.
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

// The poll stays paused for the whole calibration, which may take up to 120 s per command. It
// resumes on every path, success or failure, and then a helper thread polls to pick up the new
// state.
base::Result<std::string> Maintenance::Calibrate() {
  if (!e_.Caps().Motor) return base::Error("this product has no motorized cover");
  polling_.Pause();
  e_.setOperation("Calibrating…");
  // CALD is preferred; if the firmware answers it as unknown, CALI is tried once with its own 120
  // s timeout.
  std::string cmd = e_.isMissing("CALD") ? "CALI" : "CALD";
  auto out = e_.Long(cmd, kCalibrationTimeout);
  if (!out && cmd == "CALD" && kr4::IsUnknown(out.error())) out = e_.Long("CALI", kCalibrationTimeout);
  e_.setOperation("");
  polling_.Resume();
  polling_.refreshLater();
  return out;
}

// Both bounds are inclusive: 300 and 700 pass for open, while 299 and 701 fail.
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

// The header gives the image size and the image's MD5 in hex; a 1000-byte image is announced as
// UFRM1000 with its digest. RawUpload sends the header and image and returns the panel's raw
// reply.
base::Status Maintenance::Upload(const std::string& image, Progress progress) {
  if (image.empty()) return base::Error("empty firmware image");
  const std::string header = base::Sprintf("[UFRM%d|%s]", image.size(), base::Md5Hex(image));
  auto reply = RawUpload(e_, polling_, header, image, std::move(progress), kUploadReplyTimeout);
  if (!reply) return reply.error();
  // The panel's refusals and device errors (a checksum mismatch, a short or
  // long image) are returned as they are; any other answer is unexpected.
  if (auto parsed = kr4::ParseReply(*reply); !parsed && kr4::IsPanelError(parsed.error())) return parsed.error();
  // A reply that parses without a panel error must still begin with (OK to count as success.
  if (!reply->starts_with("(OK")) return base::Errorf("unexpected reply %s", base::QuoteExcerpt(*reply));
  return base::Ok();
}

}  // namespace session
