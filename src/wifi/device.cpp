/*
 * Turns a Wi-Fi module's state into the shared device and status records and runs the panel
 * commands of one device. Open reads the state and schema through a new Client, fills dev_,
 * applies the first state and starts a poller thread. The poller calls Refresh every 400 ms while
 * the cover moves or an operation shows, and every 1500 ms otherwise. Refresh feeds apply, which
 * updates dev_ and st_ under mu_ and emits after unlocking; failed reads count toward a loss.
 * Helper threads run loss reports and delayed refreshes, and Close cancels life_ and joins the
 * threads it can.
 */
#include "wifi/device.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "base/format.h"
#include "base/text.h"
#include "core/log_line.h"
#include "kr4/caps.h"
#include "kr4/identity.h"
#include "kr4/status_text.h"
#include "session/errors.h"
#include "wifi/job.h"

namespace wifi {
namespace {

// Clamps to the int range before narrowing: 3000000000 becomes 2147483647 and -3000000000 becomes
// -2147483648.
int Int(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

// A number of milliseconds from the module, truncated toward zero and held to
// the 64-bit range; not a number gives 0.
std::int64_t WholeMs(double ms) {
  if (std::isnan(ms)) return 0;
  // -2^63 is exact as a double; 2^63 is the first double above the range.
  constexpr double kLow = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  // For example, 1234.9 gives 1234, -0.9 gives 0, 1e19 gives the int64 maximum and -1e19 the
  // minimum.
  if (ms <= kLow) return std::numeric_limits<std::int64_t>::min();
  if (ms >= -kLow) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

// Every leading and trailing "(" and ")" removed.
std::string_view TrimParens(std::string_view s) {
  while (!s.empty() && (s.front() == '(' || s.front() == ')')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '(' || s.back() == ')')) s.remove_suffix(1);
  return s;
}

// One leading "(" and one trailing ")" removed.
std::string_view Unwrap(std::string_view s) {
  // Unlike TrimParens, only one of each is removed: "((ok))" becomes "(ok)".
  if (s.starts_with('(')) s.remove_prefix(1);
  if (s.ends_with(')')) s.remove_suffix(1);
  return s;
}

std::string LabelOf(int product, const kr4::Caps& caps) { return product == 0 ? "New device" : caps.Name; }

core::Status StatusOf(const State& s) {
  const PanelState& p = s.Panel;
  core::Status st;
  st.Connected = true;
  st.Healthy = p.Healthy;
  st.Busy = s.Maintenance ? core::BusyLabel::ModuleMaintenance : core::BusyLabel::None;
  // An operation shows only while pending and not "Idle", else it is empty, which the poller reads
  // as no operation.
  st.Operation = p.Pending && !p.Operation.empty() && p.Operation != "Idle" ? p.Operation : "";
  st.Cover = p.CoverState;
  st.Position = Int(p.Position);
  // Target is always -1, the heater is -1 when unavailable, and a missing temperature gives
  // HasTemp false with TempC 0.
  st.Target = -1;
  st.Moving = p.Moving == 1;
  st.Direction = Int(p.MotionDirection);
  st.Endpoint = Int(p.Endpoint);
  st.Light = p.Light == 1;
  st.Brightness = Int(p.Brightness);
  st.Selected = Int(p.SelectedBrightness);
  st.Ownership = p.OwnershipEpoch;
  st.Heater = p.HeaterAvailable ? Int(p.Heater) : -1;
  st.HasTemp = p.Temperature.has_value();
  st.TempC = p.Temperature.value_or(0);
  st.General = kr4::ParseStatus(Unwrap(p.Status));
  st.WiFiActive = true;
  st.SampleMs = WholeMs(p.SampleMs);
  return st;
}

// The extra members as a log shows them: map[key:value ...], keys sorted.
std::string MapText(const base::Json& extra) {
  std::map<std::string, std::string> items;
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) {
      // String values appear bare and others as JSON text: {"b":1,"a":"x"} gives "map[a:x b:1]".
      items[it.key()] = it.value().is_string() ? it.value().get<std::string>() : base::Dump(it.value());
    }
  }
  std::string out = "map[";
  for (const auto& [k, v] : items) {
    // Once past the four characters of "map[", a blank separates each item from the one before.
    if (out.size() > 4) out += ' ';
    out += k + ":" + v;
  }
  return out + "]";
}

}  // namespace

// Calibration follows the caps' motor. Firmware, console, recovery, staging and module bridge are
// always off, each with a reason, and the rest are on.
core::Features NetFeatures(const kr4::Caps& caps) {
  core::Features f;
  f.Control = true;
  f.Settings = true;
  f.Asiair = true;
  f.Calibration = caps.Motor;
  if (!caps.Motor) f.Reasons["calibration"] = caps.Name + " has no motor";
  f.Firmware = false;
  f.Reasons["firmware"] = "firmware updates over the network follow (CP5) — connect over USB";
  f.Console = false;
  f.Reasons["console"] = "the network API has no raw command console";
  f.Recovery = false;
  f.Reasons["recovery"] = "recovery needs a USB connection";
  f.NamedPresets = true;
  f.Staging = false;
  f.Reasons["staging"] = "updates over the network follow (CP5)";
  f.ModuleBridge = false;
  f.Reasons["moduleBridge"] = "the USB mailbox is used over USB only";
  return f;
}

// life_ is a cancellable background context on the given clock; Close cancels it.
Device::Device(std::shared_ptr<Client> c, std::shared_ptr<session::Emitter> emit, Clock& clock)
    : c_(std::move(c)), emit_(std::move(emit)), life_(base::Context::Background(clock).WithCancel()) {}

base::Result<std::shared_ptr<Device>> Device::Open(const std::string& host, const std::string& id,
                                                   const std::string& userAgent,
                                                   std::shared_ptr<session::Emitter> emitter, Clock& clock) {
  const std::string h = NormalizeHost(host);
  auto client = NewClient(h, userAgent);
  // One kOpenBudget covers both reads, so a slow state read leaves less time for the schema. A
  // schema failure such as ErrNoProtocolV2 stops the open.
  base::Context budget = base::Context::Background(clock).WithTimeout(kOpenBudget);
  auto s = client->State(budget);
  if (!s) return s.error();
  auto schema = client->Schema(budget);
  if (!schema) return schema.error();

  std::shared_ptr<Device> d(new Device(client, std::move(emitter), clock));
  const PanelState& p = s->Panel;
  core::DeviceInfo& dev = d->dev_;
  dev.ID = id;
  dev.Conn = core::ConnKind::WiFi;
  dev.Address = h;
  dev.Product = Int(p.Product);
  dev.Caps = kr4::CapsOf(dev.Product);
  dev.Label = LabelOf(dev.Product, dev.Caps);
  kr4::Identity ident = kr4::ParseIdentity(TrimParens(p.Identity));
  dev.Board = ident.Board;
  dev.Firmware = ident.Version;
  dev.Serial = p.Serial;
  dev.Name = s->Settings.Name;
  dev.Features = NetFeatures(dev.Caps);
  dev.PanelSerial = p.Serial;
  dev.Protocol = core::ProtocolGen::V2;
  dev.BootID = p.BootID ? std::to_string(*p.BootID) : "";
  dev.ModuleID = s->Identity;
  dev.ModuleVersion = s->Version;
  dev.ModuleBootID = std::to_string(s->BootID);
  dev.Accessory = "WIFI";
  d->st_ = core::InitialStatus();

  // dev_ already holds this state's serial, boot ids, firmware and product, so this apply finds no
  // change and emits only the first Status.
  d->apply(*s);
  // mu_ is held while the thread is created and stored, so Close, which reads pollerThread_ under
  // mu_, sees it complete.
  std::lock_guard lock(d->mu_);
  d->pollerThread_ = std::thread([weak = std::weak_ptr<Device>(d), life = d->life_] {
    // The poller holds the device only while it works with it, so the
    // device may end (and close) while the poller waits.
    while (true) {
      Clock::Duration interval;
      {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mu_);
        interval = self->st_.Moving || !self->st_.Operation.empty() ? Clock::Duration(kFastPoll)
                                                                     : Clock::Duration(kSlowPoll);
      }
      // A cancelled life_ makes Sleep fail, which ends the loop without another read.
      if (!life.Sleep(interval)) return;
      auto self = weak.lock();
      if (!self) return;
      self->Refresh();
    }
  });
  return d;
}

Device::~Device() {
  Close();
  const auto self = std::this_thread::get_id();
  auto finish = [&](std::thread& t) {
    if (!t.joinable()) return;
    // When the last owner drops the device on the poller or a helper thread, Close has left that
    // thread in place, and it is detached because a thread cannot join itself.
    if (t.get_id() == self) {
      t.detach();  // the device ends on this thread, which only returns afterwards
    } else {
      t.join();
    }
  };
  finish(pollerThread_);
  for (auto& h : helpers_) finish(h.thread);
}

core::DeviceInfo Device::Info() const {
  std::lock_guard lock(mu_);
  return dev_;
}

core::Status Device::Status() const {
  std::lock_guard lock(mu_);
  return st_;
}

bool Device::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Device::Close() {
  std::thread poller;
  std::vector<Helper> joined;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    const auto self = std::this_thread::get_id();
    // The calling thread's own poller or helper stays behind, since joining it here would wait on
    // itself.
    if (pollerThread_.joinable() && pollerThread_.get_id() != self) poller = std::move(pollerThread_);
    std::vector<Helper> kept;
    for (auto& h : helpers_) (h.thread.get_id() == self ? kept : joined).push_back(std::move(h));
    helpers_ = std::move(kept);
  }
  // Cancelling before the joins wakes a poller or refresh asleep on life_. The joins run outside
  // mu_, which those threads take.
  life_.Cancel();
  if (poller.joinable()) poller.join();
  for (auto& h : joined) h.thread.join();
}

void Device::lose(const std::string& reason) {
  // The helper runs Close from its own thread, so Close leaves that helper unjoined; the
  // destructor later joins or detaches it.
  startHelper([this, reason] {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;  // closed by its owner meanwhile: nothing to report
    }
    Close();
    emit_->Lost(reason);
  });
}

void Device::startHelper(std::function<void()> fn) {
  // The helper holds this shared pointer while it runs, so the device outlives it. A device with
  // no live shared owner, or one already closed, starts nothing.
  auto self = weak_from_this().lock();
  if (!self) return;
  std::vector<Helper> finished;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    std::vector<Helper> running;
    // Finished helpers are reaped on each start and joined after mu_ is released.
    for (auto& h : helpers_) (h.done->load() ? finished : running).push_back(std::move(h));
    helpers_ = std::move(running);
    auto done = std::make_shared<std::atomic<bool>>(false);
    helpers_.push_back(Helper{std::thread([self, fn = std::move(fn), done]() mutable {
                                fn();
                                done->store(true);
                              }),
                              done});
  }
  for (auto& h : finished) h.thread.join();
}

base::Context Device::budget(base::Context::Duration d) const {
  // A fresh background context, not derived from life_, so Close does not end a request already
  // sent.
  return base::Context::Background(life_.clock()).WithTimeout(d);
}

void Device::log(const std::string& kind, const std::string& text) { emit_->Log(core::NewLogLine(kind, text)); }

void Device::Refresh() {
  if (life_.Done()) return;
  // The read is bound to life_ with kReadBudget, so Close cancels it mid-read.
  auto s = c_->State(life_.WithTimeout(kReadBudget));
  if (s) {
    apply(*s);
    return;
  }
  if (life_.Done()) return;  // closed while reading
  core::Status st;
  int fails;
  {
    std::lock_guard lock(mu_);
    fails = ++fails_;
    st_.Healthy = false;
    st = st_;
  }
  emit_->Status(st);
  // Only the first failure in a row is logged, and the sixth in a row gives up the connection;
  // apply resets the count after any successful read.
  if (fails == 1) log("warn", s.error().text());
  if (fails >= kFailuresForLoss) lose(s.error().text());
}

void Device::apply(const State& s) {
  const PanelState& p = s.Panel;
  std::unique_lock lock(mu_);
  if (closed_) return;
  // Serials are compared ignoring case and only when both are known, so "AB12" against "ab12" is
  // the same panel.
  if (!dev_.PanelSerial.empty() && !p.Serial.empty() && !base::text::EqualFold(dev_.PanelSerial, p.Serial)) {
    std::string reason = base::Sprintf("the WiFi module now reports panel %s instead of %s", p.Serial, dev_.PanelSerial);
    // mu_ is unlocked before lose because its startHelper takes mu_ again.
    lock.unlock();
    lose(reason);
    return;
  }
  bool changed = false, panelRestarted = false, moduleRestarted = false;
  if (dev_.PanelSerial.empty() && !p.Serial.empty()) {
    dev_.Serial = dev_.PanelSerial = p.Serial;
    changed = true;
  }
  if (p.BootID) {
    std::string boot = std::to_string(*p.BootID);
    // The first boot id is only recorded. A later different one, such as 41 then 42, marks a
    // restart and drops the cached settings.
    if (!dev_.BootID.empty() && dev_.BootID != boot) {
      panelRestarted = true;
      settings_.reset();  // what the restarted panel holds is read again
    }
    if (boot != dev_.BootID) {
      dev_.BootID = boot;
      changed = true;
    }
  }
  // A module boot id change also takes the module's new version.
  if (std::string boot = std::to_string(s.BootID); boot != dev_.ModuleBootID) {
    dev_.ModuleBootID = boot;
    dev_.ModuleVersion = s.Version;
    moduleRestarted = true;
    changed = true;
  }
  // Board and firmware change only when the identity parses and its version differs.
  if (auto ident = kr4::ParseIdentity(TrimParens(p.Identity)); ident.Ok && ident.Version != dev_.Firmware) {
    dev_.Board = ident.Board;
    dev_.Firmware = ident.Version;
    changed = true;
  }
  core::Status st = StatusOf(s);
  // Product 0 keeps the known product, caps and features.
  if (int product = Int(p.Product); product != 0 && product != dev_.Product) {
    dev_.Product = product;
    dev_.Caps = kr4::CapsOf(product);
    dev_.Label = LabelOf(product, dev_.Caps);
    dev_.Features = NetFeatures(dev_.Caps);  // calibration follows the product's motor
    changed = true;
  }
  st_ = st;
  fails_ = 0;
  core::DeviceInfo dev = dev_;
  lock.unlock();

  if (panelRestarted) log("info", "the panel restarted (new panel boot id " + dev.BootID + ")");
  if (moduleRestarted) log("info", "the WiFi module restarted (new boot id " + dev.ModuleBootID + ")");
  if (changed) emit_->Device(dev);
  emit_->Status(st);
}

// --- panel actions ---

base::Status Device::act(const std::string& action, const base::Json& extra) {
  if (Closed()) return session::ErrNotConnected;
  // The command is logged before sending. Errors are logged through LogSafe and returned, and a
  // success schedules a refresh kRefreshDelay later.
  log("tx", base::Sprintf("POST /api/panel %s %s", action, MapText(extra)));
  auto r = c_->Panel(budget(kActionBudget), action, extra);
  if (!r) {
    log("error", LogSafe(r.error().text()));
    return r.error();
  }
  refreshSoon();
  return base::Ok();
}

void Device::refreshSoon() {
  startHelper([this] {
    // The refresh is skipped when Close cancels life_ during the delay.
    if (life_.Sleep(kRefreshDelay)) Refresh();
  });
}

base::Status Device::OpenCover() { return act("open", base::Json::object()); }
base::Status Device::CloseCover() { return act("close", base::Json::object()); }
base::Status Device::Stop() { return act("stop", base::Json::object()); }
base::Status Device::LightOff() { return act("off", base::Json::object()); }

base::Status Device::LightOn(int level, bool confirm) {
  if (Closed()) return session::ErrNotConnected;
  const core::Status st = Status();
  const core::DeviceInfo dev = Info();
  // The level is clamped to 0 to 4096 first, so 5000 sends 4096. The cover guard reads the last
  // status, not a fresh one.
  level = std::clamp(level, 0, kMaxLevel);
  if (level > 0 && dev.Caps.Motor && st.Cover != "Closed" && !confirm) return session::ErrCoverOpen;
  return act("on", base::Json{{"brightness", level}, {"confirm_close", confirm}});
}

base::Status Device::SetBrightness(int level) {
  return act("brightness", base::Json{{"value", std::clamp(level, 0, kMaxLevel)}});
}

base::Status Device::SetHeater(int mode) {
  // Only 0 and 2 pass; 1 or any other mode is refused without sending.
  if (mode != 0 && mode != 2) return base::Error("the heater can be enabled (automatic) or disabled");
  return act("heater", base::Json{{"value", mode}});
}

}  // namespace wifi
