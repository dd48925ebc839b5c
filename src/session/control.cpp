// Cover, light and heater.
//
// The text of a light-on that closes the cover belongs to the light request
// of the current lightGen: raising lightGen takes it down, and a light-on
// shows and clears it only while its own lightGen is current, so a
// superseded light-on never wipes out the text of the newer one.
#include "session/control.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "kr4/errors.h"
#include "session/errors.h"

namespace session {

namespace {

constexpr auto kCancelWindow = std::chrono::milliseconds(400);
// A cover or light-on request that starts less than this long after the last Stop is refused with
// ErrCancelled: Stop at 1000 ms and OpenCover at 1300 ms gives 300 < 400, so it is cancelled; at
// 1400 ms it goes ahead.
constexpr int kClosed = 270;
// Requested brightness levels are clamped into 0 to this value before they are sent.
constexpr int kBrightnessMax = 4096;
constexpr auto kCloseReadEvery = std::chrono::milliseconds(250);
// Two closed readings in a row at 250 ms spacing are needed, so a successful waitClosed takes at
// least about 500 ms.
constexpr int kClosedReadingsNeeded = 2;
constexpr auto kCloseLimit = std::chrono::seconds(30);
const std::string kClosingText = "Closing the cover before turning the light on…";

// Takes down the text of a light-on that closes the cover. True when the
// status changed.
bool DropClosingText(core::Status& st) {
  // Only the closing text is compared and cleared, so an Operation text set by any other part
  // stays untouched.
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
  // Callers pass a non-empty list only, since front() is read unconditionally.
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

std::uint64_t Control::gen() const {
  return std::as_const(e_).withState([&](const Engine::State&) { return opGen_; });
}

bool Control::justStopped() const {
  // Before any Stop, stopAt_ is empty and the result is false.
  return std::as_const(e_).withState(
      [&](const Engine::State&) { return stopAt_ && e_.clock().Now() - *stopAt_ < kCancelWindow; });
}

base::Status Control::usable() const {
  return std::as_const(e_).withState([](const Engine::State& s) -> base::Status {
    // The checks run in this order, and only the first failing one is reported.
    if (!s.dev.Caps.Motor) return base::Error("this product has no motorized cover");
    if (s.st.General.NotInitialized) return base::Error("the cover motor is not initialized");
    if (s.st.General.NotCalibrated)
      return base::Error("the cover is not calibrated — run the calibration in Settings first");
    return base::Ok();
  });
}

bool Control::raiseLightGen() {
  return e_.withState([&](Engine::State& s) {
    ++lightGen_;
    return DropClosingText(s.st);
  });
}

std::uint64_t Control::supersedeLight() {
  std::uint64_t g;
  bool dropped;
  {
    // Taking startMu makes the raise atomic against switchOn's check-then-SLON1. Either SLON1 is
    // already out, or that check sees the new lightGen.
    std::lock_guard start(startMu_);
    dropped = raiseLightGen();
    g = lightGenNow();
  }
  // publish runs after startMu is released because it emits, and no lock is held across an emit.
  if (dropped) e_.publish();
  return g;
}

std::uint64_t Control::lightGenNow() const {
  return std::as_const(e_).withState([&](const Engine::State&) { return lightGen_; });
}

// A request remembers opGen before it looks at the time of the last Stop:
// a Stop that comes in between then still cancels it, through the changed
// generation, rather than slipping past both checks while the request waits
// for startMu.
base::Status Control::OpenCover() {
  if (auto st = usable(); !st) return st;
  const std::uint64_t g = gen();
  if (justStopped()) return ErrCancelled;
  // Every cover request also cancels any light-on still in progress, through lightGen.
  supersedeLight();
  return moveTo(0, true, [this, g] { return gen() != g; });
}

base::Status Control::CloseCover() {
  if (auto st = usable(); !st) return st;
  const std::uint64_t g = gen();
  if (justStopped()) return ErrCancelled;
  supersedeLight();
  return moveTo(kClosed, false, [this, g] { return gen() != g; });
}

base::Status Control::moveTo(int target, bool openTarget, const std::function<bool()>& cancelled) {
  std::lock_guard move(moveMu_);
  // A request that waited here behind another move may have been stopped meanwhile, so
  // cancellation is checked again once moveMu is held.
  if (cancelled()) return ErrCancelled;

  if (openTarget) {
    target = 0;
    // The open position comes from GCEP. A value in 1..269 is used as is (120 stays 120), while 0
    // or 300 falls back to 0. An unknown GCEP also means 0, and any other read error aborts the
    // move.
    if (auto cep = e_.num("GCEP")) {
      if (*cep >= 1 && *cep <= kClosed - 1) target = *cep;
    } else if (!kr4::IsUnknown(cep.error())) {
      return cep.error();
    }
  }

  // The light must be confirmed off by a second GLON before the cover moves; the cached Light flag
  // is cleared only after that confirmation.
  if (e_.Caps().Light) {
    auto lon = e_.num("GLON");
    if (!lon) return base::Errorf("the light state could not be read, so the cover was not moved: %w", lon.error());
    if (*lon != 0) {
      if (auto off = e_.ok("SLON0"); !off) {
        return base::Errorf("the light could not be turned off, so the cover was not moved: %w", off.error());
      }
      auto again = e_.num("GLON");
      if (!again || *again != 0) return base::Error("the light did not confirm off, so the cover was not moved");
      e_.withState([](Engine::State& s) { s.st.Light = false; });
    }
  }

  if (auto st = e_.ok(base::Sprintf("STRG%d", target)); !st) return st;
  auto trg = e_.num("GTRG");
  if (!trg) return base::Errorf("the target could not be read back, so the cover was not moved: %w", trg.error());
  if (*trg != target) {
    // A Stop that reached the panel between the target and its read-back
    // moved the target to where the cover is: the request was stopped.
    if (cancelled()) return ErrCancelled;
    return base::Errorf("the panel did not accept the target (%d instead of %d)", *trg, target);
  }

  {
    // Under startMu, the cancellation check and SMOV form one step against Stop. A Stop either
    // comes first and is seen here, or comes after SMOV and its STOP halts the motion.
    std::lock_guard start(startMu_);
    if (cancelled()) return ErrCancelled;
    if (auto st = e_.ok("SMOV"); !st) return st;
  }

  e_.withState([&](Engine::State& s) {
    s.st.Moving = true;
    s.st.Target = target;
    // When the target equals the position, Direction keeps its previous value. With target 270 and
    // position 100, Direction becomes 1 and Cover becomes "Closing".
    if (target > s.st.Position) s.st.Direction = 1;
    if (target < s.st.Position) s.st.Direction = -1;
    if (s.st.Direction < 0) s.st.Cover = "Opening";
    if (s.st.Direction > 0) s.st.Cover = "Closing";
  });
  e_.publish();
  return base::Ok();
}

base::Status Control::Stop() {
  std::lock_guard start(startMu_);
  bool motor = e_.withState([&](Engine::State& s) {
    // Raising opGen cancels every cover or light-on request that remembered the old value, even on
    // a product without a motor, where no STOP is sent.
    ++opGen_;
    stopAt_ = e_.clock().Now();
    return s.dev.Caps.Motor;
  });
  if (!motor) return base::Ok();
  return e_.ok("STOP");
}

base::Result<Control::CoverReadings> Control::readCover(bool quiet) {
  CoverReadings r;
  std::vector<base::Error> errs;
  // All three values are read even when one fails, so the caller gets every failure in one joined
  // error.
  for (auto [cmd, out] : {std::pair{"GMOV", &r.motion}, {"GPOS", &r.position}, {"GOPS", &r.openState}}) {
    auto v = quiet ? e_.pollNum(cmd) : e_.num(cmd);
    if (v) {
      *out = *v;
    } else {
      errs.push_back(v.error());
    }
  }
  if (!errs.empty()) return Join(errs);
  return r;
}

base::Status Control::waitClosed(const std::function<bool()>& cancelled, Clock::Duration limit) {
  const auto deadline = e_.clock().Now() + limit;
  int closedReadings = 0;
  while (e_.clock().Now() < deadline) {
    (void)e_.sleepOpen(kCloseReadEvery);  // a closed session answers the reads "not connected"
    if (cancelled()) return ErrCancelled;
    auto r = readCover(true);
    if (!r) return r.error();
    // (0,270,0) counts as closed. A moving cover or openState 2 resets the count. Anything else
    // means the cover stopped elsewhere. For example, readings (1,200,2), (0,270,0), (0,270,0)
    // return Ok on the third.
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

base::Status Control::LightOn(int level, bool autoClose) {
  const kr4::Caps caps = e_.Caps();
  if (!caps.Light) return base::Error("this product has no flat light");
  // A level of -5 becomes 0 and takes the off path; 5000 becomes 4096.
  level = std::clamp(level, 0, kBrightnessMax);

  // Level 0 turns the light off: it supersedes any pending light-on, sends SLBR0 and SLON0 even if
  // the first fails, and does not check for a recent Stop.
  if (level == 0) {
    std::vector<base::Error> errs;
    bool dropped;
    {
      std::lock_guard start(startMu_);
      dropped = raiseLightGen();
      if (auto st = e_.ok("SLBR0"); !st) errs.push_back(st.error());
      if (auto st = e_.ok("SLON0"); !st) errs.push_back(st.error());
    }
    if (dropped) e_.publish();
    if (!errs.empty()) return Join(errs);
    polling_.refreshLater();
    return base::Ok();
  }

  const std::uint64_t g = gen();
  if (justStopped()) return ErrCancelled;
  const std::uint64_t lg = supersedeLight();
  // The light-on gives up when a Stop or any newer cover or light request comes in.
  auto cancelled = [this, g, lg] { return gen() != g || lightGenNow() != lg; };

  // Whether the cover is closed is judged here from the cached status; switchOn reads it again
  // from the panel.
  if (caps.Motor && e_.Status().Cover != "Closed") {
    if (!autoClose) return ErrCoverOpen;
    if (auto st = usable(); !st) return st;
    bool shown = e_.withState([&](Engine::State& s) {
      // The closing text is shown only while this request's lightGen is still current.
      if (lightGen_ != lg) return false;
      s.st.Operation = kClosingText;
      return true;
    });
    if (shown) e_.publish();
    // On every return path, the text is cleared, but only if this request is still the current
    // one.
    AtExit clearText{[this, lg] {
      bool dropped = e_.withState([&](Engine::State& s) { return lightGen_ == lg && DropClosingText(s.st); });
      if (dropped) e_.publish();
    }};
    core::Status now = e_.Status();
    // The move is skipped when the cover is already at rest and closed, but waitClosed still
    // confirms the closed state from the panel.
    if (!(!now.Moving && now.Position == kClosed && now.Target == kClosed)) {
      if (auto st = moveTo(kClosed, false, cancelled); !st) return st;
    }
    if (auto st = waitClosed(cancelled, kCloseLimit); !st) return st;
    return switchOn(level, caps, cancelled);
  }
  return switchOn(level, caps, cancelled);
}

base::Status Control::switchOn(int level, const kr4::Caps& caps, const std::function<bool()>& cancelled) {
  // Holding moveMu keeps any cover move from starting between the closed check and SLON1.
  std::lock_guard move(moveMu_);
  if (caps.Motor) {
    auto r = readCover(false);
    if (!r) return r.error();
    if (!(r->motion == 0 && r->position == kClosed && r->openState == 0)) return ErrCoverOpen;
  }
  // SLBR goes out before the cancellation check; only SLON1 is withheld from a cancelled request.
  if (auto st = e_.ok(base::Sprintf("SLBR%d", level)); !st) return st;
  {
    std::lock_guard start(startMu_);
    if (cancelled()) return ErrCancelled;
    if (auto st = e_.ok("SLON1"); !st) return st;
  }
  e_.withState([&](Engine::State& s) {
    s.st.Light = true;
    s.st.Brightness = level;
  });
  polling_.refreshLater();
  return base::Ok();
}

base::Status Control::LightOff() {
  if (!e_.Caps().Light) return base::Error("this product has no flat light");
  base::Status sent;
  bool dropped;
  {
    std::lock_guard start(startMu_);
    // Raising lightGen here makes a light-on that has not yet sent SLON1 give up.
    dropped = raiseLightGen();
    sent = e_.ok("SLON0");
  }
  if (dropped) e_.publish();
  if (!sent) return sent;
  e_.withState([](Engine::State& s) { s.st.Light = false; });
  polling_.refreshLater();
  return base::Ok();
}

base::Status Control::SetBrightness(int level) {
  if (!e_.Caps().Light) return base::Error("this product has no flat light");
  level = std::clamp(level, 0, kBrightnessMax);
  base::Status sent;
  // Only a brightness of 0 supersedes a pending light-on; a nonzero level leaves it running.
  if (level == 0) {
    bool dropped;
    {
      std::lock_guard start(startMu_);
      dropped = raiseLightGen();
      sent = e_.ok("SLBR0");
    }
    if (dropped) e_.publish();
  } else {
    sent = e_.ok(base::Sprintf("SLBR%d", level));
  }
  if (!sent) return sent;
  auto read = e_.num("GLBR");
  // A failed read-back still returns Ok, since the level was already accepted. Only the cached
  // Brightness stays stale.
  if (!read) return base::Ok();
  e_.withState([&](Engine::State& s) { s.st.Brightness = *read; });
  e_.publish();
  return base::Ok();
}

base::Status Control::SetHeater(int mode) {
  if (!e_.Caps().Heater) return base::Error("this product has no heater");
  // Only modes 0 and 2 are accepted, and the cached Heater value changes only when the read-back
  // matches.
  if (mode != 0 && mode != 2) return base::Error("the heater can be enabled (automatic) or disabled");
  if (auto st = e_.ok(base::Sprintf("SHTM%d", mode)); !st) return st;
  auto read = e_.num("GHTM");
  if (!read) return read.error();
  if (*read != mode) return base::Errorf("heater mode read back as %d", *read);
  e_.withState([&](Engine::State& s) { s.st.Heater = *read; });
  e_.publish();
  return base::Ok();
}

}  // namespace session
