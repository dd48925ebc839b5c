// Keeping the live status current.
#include "session/poll.h"

#include <utility>

#include "kr4/cover_state.h"
#include "kr4/errors.h"
#include "kr4/field.h"
#include "kr4/status_text.h"
#include "kr4/temperature.h"

namespace session {

namespace {
// Polls every 250 ms while the cover moves and every 1 s otherwise. Heater, temperature and
// accessory mode are read at most every 5 s, and the custom endpoint every 30 s, both only while
// the cover is still.
constexpr auto kPollStill = std::chrono::seconds(1);
constexpr auto kPollMoving = std::chrono::milliseconds(250);
constexpr auto kSlowEvery = std::chrono::seconds(5);
constexpr auto kEndpointEvery = std::chrono::seconds(30);
}  // namespace

// Direction comes from the change in position when a previous position is known (0 or more);
// failing that, it comes from where the target lies. For example, previous 500 and now 520 while
// moving gives 1; a first sample at 500 heading for target 2500 also gives 1. Stopping resets it
// to 0.
core::Status applySample(const PollSample& s, core::Status st) {
  st.Healthy = true;
  const bool moving = s.moving();
  if (s.motor) {
    if (s.position != st.Position && st.Position >= 0 && moving) st.Direction = s.position > st.Position ? 1 : -1;
    st.Position = s.position;
    st.Target = s.target;
    st.Moving = moving;
    if (moving && st.Direction == 0 && s.target >= 0 && s.position != s.target) {
      st.Direction = s.position < s.target ? 1 : -1;
    }
    if (!moving) st.Direction = 0;
  }
  // The endpoint is updated before the cover state is derived, because CoverState uses it.
  if (s.customOpen) st.Endpoint = *s.customOpen;
  if (s.motor) {
    st.Cover = kr4::CoverState(s.position, s.motion, s.openState, st.Direction, st.Endpoint);
    st.SampleMs = s.sampleMs;
  } else {
    st.Cover = "Not fitted";
    st.Position = -1;
  }
  // Readings left at -1 keep the previous values, so reads that a skipped poll did not make leave
  // the status as it was.
  if (s.light >= 0) {
    st.Light = s.light == 1;
    st.Brightness = s.brightness;
  }
  if (s.selected >= 0) st.Selected = s.selected;
  if (s.ownership >= 0) st.Ownership = s.ownership;
  if (!s.statusText.empty()) st.General = kr4::ParseStatus(s.statusText);
  // Heater, temperature and Wi-Fi fields change only on polls in which the slow reads ran.
  if (s.slowRan) {
    if (s.heater) {
      st.Heater = s.heaterMode;
      st.HasTemp = s.tempC.has_value();
      st.TempC = s.tempC.value_or(0);
    }
    st.WiFiActive = s.mode == "WIFI";
  }
  return st;
}

// Returns false without touching dev when the slow reads did not run, the mode could not be read,
// or the mode is unchanged.
bool applyAccessory(const PollSample& s, core::DeviceInfo& dev) {
  if (!s.slowRan || s.mode.empty() || s.mode == dev.Accessory) return false;
  if (s.mode != "WIFI") {
    dev.ModuleID.clear();
    dev.ModuleVersion.clear();
    dev.ModuleBootID.clear();
  }
  dev.Accessory = s.mode;
  return true;
}

void Polling::Pause() {
  e_.withState([&](Engine::State&) { ++pause_; });
}

void Polling::Resume() {
  e_.withState([&](Engine::State&) { --pause_; });
}

bool Polling::paused() const {
  return std::as_const(e_).withState([&](const Engine::State&) { return pause_ > 0; });
}

void Polling::Refresh() { poll(false); }

void Polling::refreshLater() {
  e_.startHelper([this] { poll(false); });
}

void Polling::start() {
  e_.startResident([this] { poller(); });
}

void Polling::unhealthy() {
  // Only the change from healthy to unhealthy publishes. Further failed polls publish nothing
  // until a successful poll sets Healthy again.
  bool was = e_.withState([](Engine::State& s) { return std::exchange(s.st.Healthy, false); });
  if (was) e_.publish();
}

// The interval comes from the last applied status, so the faster rate starts with the poll after
// motion is first seen. A false return from sleepOpen ends the thread.
void Polling::poller() {
  for (;;) {
    auto interval = e_.withState([](Engine::State& s) {
      return s.st.Moving ? Engine::Clock::Duration(kPollMoving) : Engine::Clock::Duration(kPollStill);
    });
    if (!e_.sleepOpen(interval)) return;
    poll(false);
  }
}

// The pause is checked only at entry, so a Pause taken after this check does not stop a poll
// already running.
void Polling::poll(bool force) {
  if (paused()) return;
  const kr4::Caps caps = e_.Caps();
  PollSample s;
  s.motor = caps.Motor;
  s.heater = caps.Heater;
  bool wasMoving, v2, slow, endpoint;
  // Timers, previous motion and protocol are read in one withState call, so the decisions below
  // use one snapshot; no command is sent while the mutex is held.
  e_.withState([&](Engine::State& st) {
    auto now = e_.clock().Now();
    wasMoving = st.st.Moving;
    v2 = st.dev.Protocol == core::ProtocolGen::V2;
    slow = force || !lastSlow_ || now - *lastSlow_ >= kSlowEvery;
    endpoint = caps.Motor && (force || st.st.Endpoint < 0 || !lastEndpoint_ || now - *lastEndpoint_ >= kEndpointEvery);
  });

  if (caps.Motor) {
    // Any failed cover read marks the status unhealthy and drops the whole sample.
    for (auto [cmd, out] : {std::pair{"GMOV", &s.motion}, {"GPOS", &s.position}, {"GOPS", &s.openState},
                            {"GTRG", &s.target}}) {
      auto v = e_.pollNum(cmd);
      if (!v) return unhealthy();
      *out = *v;
    }
  }
  const bool moving = s.moving();
  // If the cover was moving at the last poll and still is, only the four cover reads are sent,
  // keeping each 250 ms poll short. The first poll after motion starts, and the first after it
  // stops, read everything.
  s.skipped = wasMoving && moving && !force;

  if (!s.skipped) {
    // A GSTA answered as unknown is tolerated and leaves statusText empty; any other failure is
    // unhealthy.
    if (auto sta = e_.send("GSTA", true)) {
      s.statusText = *sta;
    } else if (!kr4::IsUnknown(sta.error())) {
      return unhealthy();
    }
    if (caps.Light) {
      auto lon = e_.pollNum("GLON");
      if (!lon) return unhealthy();
      auto lbr = e_.pollNum("GLBR");
      if (!lbr) return unhealthy();
      s.light = *lon;
      s.brightness = *lbr;
      if (v2) {
        auto lbs = e_.pollNum("GLBS");
        if (!lbs) return unhealthy();
        s.selected = *lbs;
      }
    }
    if (v2) {
      auto own = e_.pollNum64("GOWN");
      if (!own) return unhealthy();
      s.ownership = *own;
    }
    // Slow reads are best-effort: a failed heater mode gives -1, a failed or unparsable
    // temperature leaves tempC unset, and neither makes the poll unhealthy.
    if (slow && !moving) {
      s.slowRan = true;
      if (caps.Heater) {
        s.heaterMode = e_.pollNum("GHTM").value_or(-1);
        if (auto t = e_.send("GHTT", true)) {
          auto parsed = kr4::ParseTemp(*t);
          if (parsed.Ok) s.tempC = parsed.Celsius;
        }
      }
      if (!e_.isMissing("GACC")) {
        if (auto acc = e_.send("GACC", true)) s.mode = kr4::Field(*acc, "mode");
      }
    }
    // The endpoint is also read whenever none is known yet (Endpoint below 0).
    if (endpoint && !moving && !e_.isMissing("GCEP")) {
      if (auto cep = e_.pollNum("GCEP")) s.customOpen = *cep;
    }
  }

  // The timers advance only for reads that produced values, so a failed GCEP is retried on the
  // next still poll. sampleMs is measured from e_.t0() at the moment the sample is applied.
  bool deviceChanged = e_.withState([&](Engine::State& st) {
    auto now = e_.clock().Now();
    s.sampleMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - e_.t0()).count();
    st.st = applySample(s, std::move(st.st));
    if (s.customOpen) lastEndpoint_ = now;
    if (s.slowRan) lastSlow_ = now;
    return applyAccessory(s, st.dev);
  });
  // The device report goes out after the state mutex is released, and the status is published
  // after every poll that reaches this point.
  if (deviceChanged) e_.emitDevice();
  e_.publish();
}

}  // namespace session
