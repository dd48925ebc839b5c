// Keeping the live status current.
#include "base/format.h"
#include "kr4/cover_state.h"
#include "kr4/errors.h"
#include "kr4/field.h"
#include "kr4/status_text.h"
#include "kr4/temperature.h"
#include "session/session.h"

namespace session {

namespace {
constexpr auto kPollStill = std::chrono::seconds(1);
constexpr auto kPollMoving = std::chrono::milliseconds(250);
constexpr auto kSlowEvery = std::chrono::seconds(5);
constexpr auto kEndpointEvery = std::chrono::seconds(30);
}  // namespace

bool Session::paused() const {
  std::lock_guard lock(mu_);
  return pause_ > 0;
}

void Session::Refresh() { poll(false); }

void Session::refreshLater() {
  startHelper([this] { poll(false); });
}

void Session::unhealthy() {
  bool was;
  {
    std::lock_guard lock(mu_);
    was = st_.Healthy;
    st_.Healthy = false;
  }
  if (was) publish();
}

void Session::poller() {
  for (;;) {
    std::unique_lock lock(mu_);
    auto interval = st_.Moving ? Clock::Duration(kPollMoving) : Clock::Duration(kPollStill);
    clock_.WaitFor(lock, quitCv_, interval, [&] { return closed_; });
    if (closed_) return;
    lock.unlock();
    poll(false);
  }
}

void Session::poll(bool force) {
  if (paused()) return;
  const kr4::Caps caps = Caps();
  bool wasMoving, v2, slow, endpoint;
  {
    std::lock_guard lock(mu_);
    auto now = clock_.Now();
    wasMoving = st_.Moving;
    v2 = dev_.Protocol == "v2";
    slow = force || !lastSlow_ || now - *lastSlow_ >= kSlowEvery;
    endpoint = caps.Motor && (force || st_.Endpoint < 0 || !lastEndpoint_ || now - *lastEndpoint_ >= kEndpointEvery);
  }

  int motion = 0, position = -1, openState = -1, target = -1;
  if (caps.Motor) {
    for (auto [cmd, out] : {std::pair{"GMOV", &motion}, {"GPOS", &position}, {"GOPS", &openState}, {"GTRG", &target}}) {
      auto v = pollNum(cmd);
      if (!v) return unhealthy();
      *out = *v;
    }
  }
  const bool moving = motion == 1 || openState == 2;
  const bool skip = wasMoving && moving && !force;

  std::string statusText;
  int light = -1, brightness = -1, selected = -1;
  std::int64_t ownership = -1;
  bool slowRan = false;
  int heater = -1;
  std::optional<double> temp;
  std::string mode;
  std::optional<int> customOpen;

  if (!skip) {
    if (auto sta = send("GSTA", true)) {
      statusText = *sta;
    } else if (!kr4::IsUnknown(sta.error())) {
      return unhealthy();
    }
    if (caps.Light) {
      auto lon = pollNum("GLON");
      if (!lon) return unhealthy();
      light = *lon;
      auto lbr = pollNum("GLBR");
      if (!lbr) return unhealthy();
      brightness = *lbr;
      if (v2) {
        auto lbs = pollNum("GLBS");
        if (!lbs) return unhealthy();
        selected = *lbs;
      }
    }
    if (v2) {
      auto own = pollNum("GOWN");
      if (!own) return unhealthy();
      ownership = *own;
    }
    if (slow && !moving) {
      slowRan = true;
      if (caps.Heater) {
        heater = pollNum("GHTM").value_or(-1);
        if (auto t = send("GHTT", true)) {
          auto parsed = kr4::ParseTemp(*t);
          if (parsed.Ok) temp = parsed.Celsius;
        }
      }
      if (!isMissing("GACC")) {
        if (auto acc = send("GACC", true)) mode = kr4::Field(*acc, "mode");
      }
    }
    if (endpoint && !moving && !isMissing("GCEP")) {
      if (auto cep = pollNum("GCEP")) customOpen = *cep;
    }
  }

  bool deviceChanged = false;
  {
    std::lock_guard lock(mu_);
    auto now = clock_.Now();
    st_.Healthy = true;
    if (caps.Motor) {
      if (position != st_.Position && st_.Position >= 0 && moving) st_.Direction = position > st_.Position ? 1 : -1;
      st_.Position = position;
      st_.Target = target;
      st_.Moving = moving;
      if (moving && st_.Direction == 0 && target >= 0 && position != target) {
        st_.Direction = position < target ? 1 : -1;
      }
      if (!moving) st_.Direction = 0;
    }
    if (customOpen) {
      st_.Endpoint = *customOpen;
      lastEndpoint_ = now;
    }
    if (caps.Motor) {
      st_.Cover = kr4::CoverState(position, motion, openState, st_.Direction, st_.Endpoint);
      st_.SampleMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - t0_).count();
    } else {
      st_.Cover = "Not fitted";
      st_.Position = -1;
    }
    if (light >= 0) {
      st_.Light = light == 1;
      st_.Brightness = brightness;
    }
    if (selected >= 0) st_.Selected = selected;
    if (ownership >= 0) st_.Ownership = ownership;
    if (!statusText.empty()) st_.General = kr4::ParseStatus(statusText);
    if (slowRan) {
      lastSlow_ = now;
      if (caps.Heater) {
        st_.Heater = heater;
        st_.HasTemp = temp.has_value();
        st_.TempC = temp.value_or(0);
      }
      st_.WiFiActive = mode == "WIFI";
      if (!mode.empty() && mode != dev_.Accessory) {
        if (mode != "WIFI") {
          dev_.ModuleID.clear();
          dev_.ModuleVersion.clear();
          dev_.ModuleBootID.clear();
        }
        dev_.Accessory = mode;
        deviceChanged = true;
      }
    }
  }
  if (deviceChanged) emit_->Device(Device());
  publish();
}

}  // namespace session
