// Test doubles and access for the controller's tests.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "panel/panel.h"
#include "panel/relay.h"
#include "real/real.h"
#include "support/loopback_search.h"

namespace panel {

// Reaches the controller's internals the way its own connect and update
// flows do.
struct PanelTestAccess {
  // Installs dev as the controller's open device and sets its card id, under the panel's lock as a
  // connect would. An empty route leaves the current route untouched.
  static void attach(Panel& p, std::shared_ptr<panel::Device> dev, std::string cardID = "usb:test",
                     std::string route = "") {
    std::lock_guard lock(p.mu_);
    p.ctl_.dev_ = std::move(dev);
    p.ctl_.cardID_ = std::move(cardID);
    if (!route.empty()) p.ctl_.route_ = std::move(route);
  }
  // Goes through the controller's own acquire, which returns a Result and so can refuse. take
  // below never refuses and replaces whatever label is held.
  static base::Result<BusyLease> acquire(Panel& p, core::BusyLabel label) { return p.ctl_.acquire(label); }
  // Sets the label whatever was there, as the automatic reconnection does.
  static BusyLease take(Panel& p, core::BusyLabel label) { return p.ctl_.busy_.take(label); }
  // Writes a label that no operation owns.
  static void setBusy(Panel& p, core::BusyLabel label) { p.ctl_.busy_.overwrite(label); }
  // Runs fn when a recovery holds its label, before it reads the package; set before it starts.
  static void onRecoverLabelled(Panel& p, std::function<void()> fn) { p.recoverLabelled_ = std::move(fn); }
  // Hands back the shared pointer copied under the lock, so the test can keep using the session
  // after the lock is released.
  static std::shared_ptr<session::Session> session(Panel& p) {
    std::lock_guard lock(p.mu_);
    return p.ctl_.sess_;
  }
  static void setReconnecting(Panel& p, std::string id) {
    std::lock_guard lock(p.mu_);
    p.ctl_.reconnect_ = std::move(id);
  }
  // Replaces the search results wholesale, skipping the rules mergeNet applies.
  static void setNet(Panel& p, std::vector<core::NetDevice> net) {
    std::lock_guard lock(p.mu_);
    p.reg_.net_ = std::move(net);
  }
  static std::vector<core::NetDevice> net(Panel& p) {
    std::lock_guard lock(p.mu_);
    return p.reg_.net_;
  }
  // The registry's merge expects the panel's lock to be held, so it is taken here first.
  static void mergeNet(Panel& p, const core::NetDevice& d) {
    std::lock_guard lock(p.mu_);
    p.reg_.mergeNetLocked(d);
  }
  // Manual searches queued behind the running one. Tests poll this count to know that their
  // waiting SearchNetwork calls are parked.
  static int manualWait(Panel& p) {
    std::lock_guard lock(p.mu_);
    return p.search_.manualWait_;
  }
  // Returns a copy of the known-device map taken under the lock.
  static std::map<std::string, Known> known(Panel& p) {
    std::lock_guard lock(p.mu_);
    return p.reg_.known_;
  }
  static Controller::Current current(Panel& p) { return p.current(); }
  static std::shared_ptr<panel::Device> device(Panel& p) {
    std::lock_guard lock(p.mu_);
    return p.ctl_.dev_;
  }
  // Opens a USB session by id and port directly on the controller, without a device listing.
  static base::Result<core::DeviceInfo> openUSB(Panel& p, const std::string& id, const core::PortInfo& port) {
    return p.ctl_.openUSB(id, port);
  }
  // Sets the update snapshot through the controller's locked setter, with the panel's lock held.
  static void setUpdateSnapshot(Panel& p, std::optional<session::Snapshot> snapshot) {
    std::lock_guard lock(p.mu_);
    p.ctl_.setUpdateSnapshotLocked(std::move(snapshot));
  }
};

}  // namespace panel

namespace testing_support {

// The card id of the simulated panel behind a simulated Wi-Fi module.
inline const std::string kCard = "panel:KR4-000123";

// The host backend of the machine with a network search that finds nothing
// and runs until it is cancelled.
inline std::shared_ptr<real::Real> QuietReal(real::Real::Options opts = {}) {
  // Replaces only discover; every other option the caller passed is kept as given.
  opts.discover = [](const base::Context& ctx, const std::vector<std::string>&,
                     const std::function<void(const core::NetDevice&)>&) { return UntilCancelled(ctx); };
  return std::make_shared<real::Real>(std::move(opts));
}

// No label, then every busy label.
inline const std::vector<core::BusyLabel> kAllBusyLabels = {
    core::BusyLabel::None,           core::BusyLabel::Connecting,        core::BusyLabel::Calibration,
    core::BusyLabel::Reconnecting,   core::BusyLabel::FirmwareUpdate,    core::BusyLabel::RestoringSettings,
    core::BusyLabel::RecoveryInstall, core::BusyLabel::ModuleRecovery, core::BusyLabel::DownloadingInstaller};

// What a network search finds of the simulated Wi-Fi module at host, with
// the simulated panel behind it.
inline core::NetDevice SimModuleFound(const std::string& host) {
  // The MAC and serial match those the simulated module and panel report (the serial is kCard's
  // suffix), and V2 is set.
  core::NetDevice n;
  n.Host = host;
  n.MAC = "a4:cf:12:0b:3e:91";
  n.Product = 1;
  n.Serial = "KR4-000123";
  n.V2 = true;
  return n;
}

// A host whose ports the test sets.
class FakeBackend : public backend::Backend {
 public:
  // An empty optional is a successful check that finds no app update.
  base::Result<std::optional<online::Artifact>> CheckAppUpdate(const online::Context&,
                                                                const online::Source&) override {
    return std::optional<online::Artifact>();
  }
  // Catalog checks and downloads fail with ErrNoCatalog every time.
  base::Result<online::Manifest> CheckUpdates(const online::Context&, const online::Source&) override {
    return online::ErrNoCatalog;
  }
  base::Result<std::string> Download(const online::Context&, const online::Source&, const std::string&,
                                     const online::Progress&) override {
    return online::ErrNoCatalog;
  }
  // Succeeds without copying anything.
  base::Status CopyUF2(const std::string&, std::string_view) override { return base::Ok(); }
  // Dials through the real backend, so ports the test lists can reach simulated devices.
  base::Result<std::unique_ptr<transport::Transport>> Dial(const core::PortInfo& port) override {
    return real.Dial(port);
  }
  // Uses the test's recovery host when esp is set, else the built-in real backend; ESPReady
  // follows the same choice.
  base::Result<esprecover::Opened> ESPOpen(const std::string& port, bool manual,
                                           const std::function<void(const std::string&)>& log) override {
    return esp ? esp->ESPOpen(port, manual, log) : real.ESPOpen(port, manual, log);
  }
  base::Result<base::Json> ESPReady(const std::string& port, const std::string& serial, const std::string& version,
                                    const std::string& mac) override {
    return esp ? esp->ESPReady(port, serial, version, mac) : real.ESPReady(port, serial, version, mac);
  }
  std::string Name() const override { return "fake"; }
  // Runs the test's search when one is set; otherwise waits until the
  // search is cancelled and finds nothing.
  core::NetFound Discover(const base::Context& ctx, const std::vector<std::string>& hosts,
                          const std::function<void(const core::NetDevice&)>& onFound) override {
    // Copies the function under mu and calls it after unlocking. A search that blocks until it is
    // cancelled then does not hold mu, so Ports and SetPorts can still run meanwhile.
    std::function<core::NetFound(const base::Context&, const std::vector<std::string>&,
                                 const std::function<void(const core::NetDevice&)>&)>
        fn;
    {
      std::lock_guard lock(mu);
      fn = discover;
    }
    if (fn) return fn(ctx, hosts, onFound);
    return UntilCancelled(ctx);
  }
  // With fail set, the listing returns the error "listing failed" instead of the ports.
  base::Result<std::vector<core::PortInfo>> Ports() override {
    std::lock_guard lock(mu);
    if (fail) return base::Error("listing failed");
    return ports;
  }
  void SetSim(const std::string&, bool) override {}
  std::vector<core::SimControl> SimControls() override { return {}; }
  base::Status Touch1200(const std::string&) override { return base::Ok(); }
  // Returns the host unchanged.
  std::string WiFiHost(const std::string& host) override { return host; }

  void SetPorts(std::vector<core::PortInfo> p) {
    std::lock_guard lock(mu);
    ports = std::move(p);
  }

  std::mutex mu;
  std::vector<core::PortInfo> ports;
  // When true, Ports fails instead of returning the list.
  bool fail = false;
  std::function<core::NetFound(const base::Context&, const std::vector<std::string>&,
                               const std::function<void(const core::NetDevice&)>&)>
      discover;  // under mu
  // A default-built real backend; Dial always uses it, and the ESP calls use it when esp is empty.
  real::Real real;
  std::shared_ptr<real::Real> esp;  // the module recovery's host, when the test sets one
};

// Records what the controller reports.
class RecordingEvents : public panel::Events {
 public:
  // Each callback appends its argument under mu through add, which then wakes WaitUntil.
  void Device(const core::DeviceInfo& info) override {
    add([&] { devices.push_back(info); });
  }
  void Flash(const core::FlashEvent& event) override {
    add([&] { flashes.push_back(event); });
  }
  void Log(const core::LogLine& line) override {
    add([&] { logs.push_back(line); });
  }
  void Lost(const std::string& reason) override {
    add([&] { losses.push_back(reason); });
  }
  void Status(const core::Status& status) override {
    add([&] { statuses.push_back(status); });
  }

  // Runs f with mu held, so the vectors can be read while callbacks may still arrive. f must not
  // call Read or WaitUntil, since the mutex is not recursive.
  template <class F>
  auto Read(F f) const {
    std::lock_guard lock(mu);
    return f();
  }
  // pred runs under mu and may read the vectors directly. Returns false if limit passes before
  // pred holds.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, pred);
  }
  // Each line is the kind, a space, then the text, e.g. "info Configuration restore: panel and
  // Wi-Fi module verified".
  std::vector<std::string> LogTexts() const {
    return Read([&] {
      std::vector<std::string> out;
      for (const auto& l : logs) out.push_back(l.Kind + " " + l.Text);
      return out;
    });
  }

  std::vector<core::DeviceInfo> devices;
  std::vector<core::FlashEvent> flashes;
  std::vector<core::LogLine> logs;
  std::vector<std::string> losses;
  std::vector<core::Status> statuses;

 private:
  // Notifies only after mu is released, so a woken waiter can take the lock at once.
  template <class F>
  void add(F f) {
    {
      std::lock_guard lock(mu);
      f();
    }
    cv.notify_all();
  }
  mutable std::mutex mu;
  std::condition_variable cv;
};

// A connection that records the operations it was asked for and answers
// with a scripted error.
class FakeDevice : public panel::Device {
 public:
  explicit FakeDevice(core::ConnKind conn = core::ConnKind::USB) : conn_(conn) {}

  // Close and Refresh record their call but drop any scripted error, since they return nothing.
  void Close() override { (void)call("Close"); }
  base::Status CloseCover() override { return call("CloseCover"); }
  // Only Conn and Label are filled; every other field stays at its default.
  core::DeviceInfo Info() const override {
    core::DeviceInfo d;
    d.Conn = conn_;
    d.Label = "KR4";
    return d;
  }
  base::Status LightOff() override { return call("LightOff"); }
  base::Status LightOn(int, bool) override { return call("LightOn"); }
  base::Status OpenCover() override { return call("OpenCover"); }
  void Refresh() override { (void)call("Refresh"); }
  base::Status SetBrightness(int) override { return call("SetBrightness"); }
  base::Status SetHeater(int) override { return call("SetHeater"); }
  core::Status Status() const override {
    core::Status s = core::InitialStatus();
    s.Busy = core::BusyLabel::ModuleRecovery;  // the controller stamps its own label over this
    return s;
  }
  base::Status Stop() override { return call("Stop"); }

  // Returns a copy, so the caller can read it while calls continue.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Every later call still records its name, then returns err. Nothing here clears it once set.
  void Fail(base::Error err) {
    std::lock_guard lock(mu_);
    err_ = std::move(err);
  }

 protected:
  // Records the name before checking the error, so failed calls also appear in Calls.
  base::Status call(const std::string& name) {
    std::lock_guard lock(mu_);
    calls_.push_back(name);
    if (err_) return *err_;
    return base::Ok();
  }

 private:
  core::ConnKind conn_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::optional<base::Error> err_;
};

// A connection that also offers the settings and maintenance operations.
class FakeServiceDevice : public FakeDevice, public panel::Service {
 public:
  using FakeDevice::FakeDevice;
  // The scripted output comes back also when the calibration fails.
  panel::Output Calibrate() override { return {calibration, call("Calibrate")}; }
  base::Status CalibrateManual(int, int) override { return call("CalibrateManual"); }
  // Each operation records its name first. A scripted failure returns that error before settings
  // or presets are read or written.
  base::Result<std::string> Debug() override {
    if (auto st = call("Debug"); !st) return st.error();
    return std::string("dump");
  }
  base::Result<core::Presets> ReadPresets() override {
    if (auto st = call("ReadPresets"); !st) return st.error();
    return presets;
  }
  base::Result<core::Settings> ReadSettings() override {
    if (auto st = call("ReadSettings"); !st) return st.error();
    return settings;
  }
  base::Status Reboot() override { return call("Reboot"); }
  // Returns whatever settings holds, including a value stored by an earlier SaveSettings.
  base::Result<core::Settings> ResetDefaults() override {
    if (auto st = call("ResetDefaults"); !st) return st.error();
    return settings;
  }
  base::Status SaveBackup() override { return call("SaveBackup"); }
  // Ignores the edit and returns the stored presets unchanged, with an empty error text.
  core::Outcome<core::PresetResult> SavePreset(const core::PresetEdit&) override {
    if (auto st = call("SavePreset"); !st) return st.error();
    return core::PresetResult{presets, false, ""};
  }
  // Stores wanted, so later ReadSettings and ResetDefaults return it. The result carries an empty
  // key list.
  core::Outcome<core::SaveResult> SaveSettings(const core::Settings& wanted) override {
    if (auto st = call("SaveSettings"); !st) return st.error();
    settings = wanted;
    return core::SaveResult{std::vector<std::string>{}, {}, settings};
  }

  // Returned by Calibrate whether or not its scripted call fails.
  std::string calibration;
  core::Settings settings;
  core::Presets presets;
};

}  // namespace testing_support
