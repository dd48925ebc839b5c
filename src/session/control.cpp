// Cover, light and heater.
//
// Interleaving rules: opGen is raised by Stop only, lightGen by every cover
// request and every light request that changes the light. A request
// remembers the generations it started with and gives up with ErrCancelled
// when they change. moveMu_ lets one move or light-on sequence run its
// commands at a time; startMu_ makes "check for cancellation, then start"
// one step against Stop.
//
// The text of a light-on that closes the cover belongs to the light request
// of the current lightGen: raising lightGen takes it down, and a light-on
// shows and clears it only while its own lightGen is current, so a
// superseded light-on never wipes out the text of the newer one.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "kr4/errors.h"
#include "session/errors.h"
#include "session/session.h"

namespace session {

namespace {

constexpr auto kCancelWindow = std::chrono::milliseconds(400);
constexpr int kClosed = 270;
constexpr int kBrightnessMax = 4096;
constexpr auto kCloseReadEvery = std::chrono::milliseconds(250);
constexpr int kClosedReadingsNeeded = 2;
constexpr auto kCloseLimit = std::chrono::seconds(30);
const std::string kClosingText = "Closing the cover before turning the light on…";

// Takes down the text of a light-on that closes the cover. True when the
// status changed.
bool DropClosingText(core::Status& st) {
  if (st.Operation != kClosingText) return false;
  st.Operation.clear();
  return true;
}

// Runs `fn` when the scope ends.
struct AtExit {
  std::function<void()> fn;
  ~AtExit() { fn(); }
};

// Several errors as one, one line each.
// When every error is the same one (a closed session answers each read with
// "not connected"), that one error is kept, so callers still recognise it.
base::Error Join(const std::vector<base::Error>& errs) {
  bool same = std::all_of(errs.begin(), errs.end(), [&](const base::Error& e) { return e == errs.front(); });
  if (errs.size() == 1 || same) return errs.front();
  std::string text;
  for (const auto& e : errs) {
    if (!text.empty()) text += "\n";
    text += e.text();
  }
  return base::Error(text);
}

}  // namespace

std::uint64_t Session::gen() const {
  std::lock_guard lock(mu_);
  return opGen_;
}

bool Session::justStopped() const {
  std::lock_guard lock(mu_);
  return stopAt_ && clock_.Now() - *stopAt_ < kCancelWindow;
}

void Session::setOperation(const std::string& op) {
  {
    std::lock_guard lock(mu_);
    st_.Operation = op;
  }
  publish();
}

base::Status Session::usable() const {
  std::lock_guard lock(mu_);
  if (!dev_.Caps.Motor) return base::Error("this product has no motorized cover");
  if (st_.General.NotInitialized) return base::Error("the cover motor is not initialized");
  if (st_.General.NotCalibrated)
    return base::Error("the cover is not calibrated — run the calibration in Settings first");
  return base::Ok();
}

std::uint64_t Session::supersedeLight() {
  std::uint64_t g;
  bool dropped;
  {
    std::lock_guard start(startMu_);
    std::lock_guard lock(mu_);
    g = ++lightGen_;
    dropped = DropClosingText(st_);
  }
  if (dropped) publish();
  return g;
}

std::uint64_t Session::lightGenNow() const {
  std::lock_guard lock(mu_);
  return lightGen_;
}

// A request remembers opGen before it looks at the time of the last Stop:
// a Stop that comes in between then still cancels it, through the changed
// generation, rather than slipping past both checks while the request waits
// for startMu.
base::Status Session::OpenCover() {
  if (auto st = usable(); !st) return st;
  const std::uint64_t g = gen();
  if (justStopped()) return ErrCancelled;
  supersedeLight();
  return moveTo(0, true, [this, g] { return gen() != g; });
}

base::Status Session::CloseCover() {
  if (auto st = usable(); !st) return st;
  const std::uint64_t g = gen();
  if (justStopped()) return ErrCancelled;
  supersedeLight();
  return moveTo(kClosed, false, [this, g] { return gen() != g; });
}

base::Status Session::moveTo(int target, bool openTarget, const std::function<bool()>& cancelled) {
  std::lock_guard move(moveMu_);
  if (cancelled()) return ErrCancelled;

  if (openTarget) {
    target = 0;
    if (auto cep = num("GCEP")) {
      if (*cep >= 1 && *cep <= kClosed - 1) target = *cep;
    } else if (!kr4::IsUnknown(cep.error())) {
      return cep.error();
    }
  }

  if (Caps().Light) {
    auto lon = num("GLON");
    if (!lon) return base::Errorf("the light state could not be read, so the cover was not moved: %w", lon.error());
    if (*lon != 0) {
      if (auto off = ok("SLON0"); !off) {
        return base::Errorf("the light could not be turned off, so the cover was not moved: %w", off.error());
      }
      auto again = num("GLON");
      if (!again || *again != 0) return base::Error("the light did not confirm off, so the cover was not moved");
      std::lock_guard lock(mu_);
      st_.Light = false;
    }
  }

  if (auto st = ok(base::Sprintf("STRG%d", target)); !st) return st;
  auto trg = num("GTRG");
  if (!trg) return base::Errorf("the target could not be read back, so the cover was not moved: %w", trg.error());
  if (*trg != target) return base::Errorf("the panel did not accept the target (%d instead of %d)", *trg, target);

  {
    std::lock_guard start(startMu_);
    if (cancelled()) return ErrCancelled;
    if (auto st = ok("SMOV"); !st) return st;
  }

  {
    std::lock_guard lock(mu_);
    st_.Moving = true;
    st_.Target = target;
    if (target > st_.Position) st_.Direction = 1;
    if (target < st_.Position) st_.Direction = -1;
    if (st_.Direction < 0) st_.Cover = "Opening";
    if (st_.Direction > 0) st_.Cover = "Closing";
  }
  publish();
  return base::Ok();
}

base::Status Session::Stop() {
  std::lock_guard start(startMu_);
  bool motor;
  {
    std::lock_guard lock(mu_);
    ++opGen_;
    stopAt_ = clock_.Now();
    motor = dev_.Caps.Motor;
  }
  if (!motor) return base::Ok();
  return ok("STOP");
}

base::Result<Session::CoverReadings> Session::readCover(bool quiet) {
  CoverReadings r;
  std::vector<base::Error> errs;
  for (auto [cmd, out] : {std::pair{"GMOV", &r.motion}, {"GPOS", &r.position}, {"GOPS", &r.openState}}) {
    auto v = quiet ? pollNum(cmd) : num(cmd);
    if (v) {
      *out = *v;
    } else {
      errs.push_back(v.error());
    }
  }
  if (!errs.empty()) return Join(errs);
  return r;
}

base::Status Session::waitClosed(const std::function<bool()>& cancelled, Clock::Duration limit) {
  const auto deadline = clock_.Now() + limit;
  int closedReadings = 0;
  while (clock_.Now() < deadline) {
    {
      std::unique_lock lock(mu_);
      clock_.WaitFor(lock, quitCv_, kCloseReadEvery, [&] { return closed_; });
    }
    if (cancelled()) return ErrCancelled;
    auto r = readCover(true);
    if (!r) return r.error();
    if (r->motion == 0 && r->position == kClosed && r->openState == 0) {
      if (++closedReadings >= kClosedReadingsNeeded) return base::Ok();
    } else if (r->motion != 0 || r->openState == 2) {
      closedReadings = 0;
    } else {
      return base::Error("the cover stopped before it was closed");
    }
  }
  return base::Error("the cover did not close in time");
}

base::Status Session::LightOn(int level, bool autoClose) {
  const kr4::Caps caps = Caps();
  if (!caps.Light) return base::Error("this product has no flat light");
  level = std::clamp(level, 0, kBrightnessMax);

  if (level == 0) {
    std::vector<base::Error> errs;
    bool dropped;
    {
      std::lock_guard start(startMu_);
      {
        std::lock_guard lock(mu_);
        ++lightGen_;
        dropped = DropClosingText(st_);
      }
      if (auto st = ok("SLBR0"); !st) errs.push_back(st.error());
      if (auto st = ok("SLON0"); !st) errs.push_back(st.error());
    }
    if (dropped) publish();
    if (!errs.empty()) return Join(errs);
    refreshLater();
    return base::Ok();
  }

  const std::uint64_t g = gen();
  if (justStopped()) return ErrCancelled;
  const std::uint64_t lg = supersedeLight();
  auto cancelled = [this, g, lg] { return gen() != g || lightGenNow() != lg; };

  if (caps.Motor && Status().Cover != "Closed") {
    if (!autoClose) return ErrCoverOpen;
    if (auto st = usable(); !st) return st;
    bool shown;
    {
      std::lock_guard lock(mu_);
      shown = lightGen_ == lg;
      if (shown) st_.Operation = kClosingText;
    }
    if (shown) publish();
    AtExit clearText{[this, lg] {
      bool dropped;
      {
        std::lock_guard lock(mu_);
        dropped = lightGen_ == lg && DropClosingText(st_);
      }
      if (dropped) publish();
    }};
    core::Status now = Status();
    if (!(!now.Moving && now.Position == kClosed && now.Target == kClosed)) {
      if (auto st = moveTo(kClosed, false, cancelled); !st) return st;
    }
    if (auto st = waitClosed(cancelled, kCloseLimit); !st) return st;
    return switchOn(level, caps, cancelled);
  }
  return switchOn(level, caps, cancelled);
}

base::Status Session::switchOn(int level, const kr4::Caps& caps, const std::function<bool()>& cancelled) {
  std::lock_guard move(moveMu_);
  if (caps.Motor) {
    auto r = readCover(false);
    if (!r) return r.error();
    if (!(r->motion == 0 && r->position == kClosed && r->openState == 0)) return ErrCoverOpen;
  }
  if (auto st = ok(base::Sprintf("SLBR%d", level)); !st) return st;
  {
    std::lock_guard start(startMu_);
    if (cancelled()) return ErrCancelled;
    if (auto st = ok("SLON1"); !st) return st;
  }
  {
    std::lock_guard lock(mu_);
    st_.Light = true;
    st_.Brightness = level;
  }
  refreshLater();
  return base::Ok();
}

base::Status Session::LightOff() {
  if (!Caps().Light) return base::Error("this product has no flat light");
  base::Status sent;
  bool dropped;
  {
    std::lock_guard start(startMu_);
    {
      std::lock_guard lock(mu_);
      ++lightGen_;
      dropped = DropClosingText(st_);
    }
    sent = ok("SLON0");
  }
  if (dropped) publish();
  if (!sent) return sent;
  {
    std::lock_guard lock(mu_);
    st_.Light = false;
  }
  refreshLater();
  return base::Ok();
}

base::Status Session::SetBrightness(int level) {
  if (!Caps().Light) return base::Error("this product has no flat light");
  level = std::clamp(level, 0, kBrightnessMax);
  base::Status sent;
  if (level == 0) {
    bool dropped;
    {
      std::lock_guard start(startMu_);
      {
        std::lock_guard lock(mu_);
        ++lightGen_;
        dropped = DropClosingText(st_);
      }
      sent = ok("SLBR0");
    }
    if (dropped) publish();
  } else {
    sent = ok(base::Sprintf("SLBR%d", level));
  }
  if (!sent) return sent;
  auto read = num("GLBR");
  if (!read) return base::Ok();
  {
    std::lock_guard lock(mu_);
    st_.Brightness = *read;
  }
  publish();
  return base::Ok();
}

base::Status Session::SetHeater(int mode) {
  if (!Caps().Heater) return base::Error("this product has no heater");
  if (mode != 0 && mode != 2) return base::Error("the heater can be enabled (automatic) or disabled");
  if (auto st = ok(base::Sprintf("SHTM%d", mode)); !st) return st;
  auto read = num("GHTM");
  if (!read) return read.error();
  if (*read != mode) return base::Errorf("heater mode read back as %d", *read);
  {
    std::lock_guard lock(mu_);
    st_.Heater = *read;
  }
  publish();
  return base::Ok();
}

}  // namespace session
