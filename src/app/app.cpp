/*
 * Connects the desktop window to the panel controller. startup records the window context, works
 * out the data folder, prunes old logs and creates the controller, then publishes it under
 * stateMu_ and wakes startCv_. Any call that needs the controller goes through panel(), which
 * waits for that publication until opts_.startLimit passes on opts_.clock. Packages given on the
 * command line or by a second start are opened only after the controller exists. Events reach the
 * window through emit, which drops them until a context has been stored.
 */
#include "app/app.h"

#include "app/events.h"
#include "app/files.h"
#include "app/appimage.h"
#include "app/openfolder.h"
#include "app/paths.h"
#include "app/version.h"
#include "base/format.h"

namespace app {

namespace {

// Lengths are compared first, and only A–Z are lowered, so ".VJK" equals ".vjk" while other bytes
// must match exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The desktop's own dialogs, shown by the window.
class shellDialogs : public dialogs {
 public:
  explicit shellDialogs(App& app) : app_(app) {}
  base::Result<std::string> open(const std::string& title, const std::string& filterName,
                                 const std::string& pattern) override {
    // Going through started() means a dialog asked for before startup fails with panel()'s error
    // rather than using a missing context.
    auto ctx = app_.started();
    if (!ctx) return ctx.error();
    return (*ctx)->OpenFile(title, filterName, pattern);
  }
  base::Result<std::string> save(const std::string& defaultName) override {
    auto ctx = app_.started();
    if (!ctx) return ctx.error();
    return (*ctx)->SaveFile(defaultName);
  }

 private:
  App& app_;
};

// XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME plus "/.config" is used. For
// example, XDG_CONFIG_HOME "cfg" with HOME "/home/u" gives the folder under "/home/u/.config". An
// empty HOME gives "".
std::string DataDir(const real::EnvLookup& env) {
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') {
    std::string home = env("HOME");
    if (home.empty()) return "";
    base = home + "/.config";
  }
  return JoinPath(base, "Orvenic/KR4-ControlPanel");
}

App::App(std::shared_ptr<backend::Backend> be, Options opts) : be_(std::move(be)), opts_(std::move(opts)) {
  if (!opts_.openFolder) opts_.openFolder = openFolder;
  if (!opts_.restartApp) opts_.restartApp = [](const std::string& path) { return restartAppImage(path); };
  dialog_ = opts_.dialog ? opts_.dialog : std::make_shared<shellDialogs>(*this);
}

App::~App() {
  // Joined here so the notice thread cannot outlive the members it may use.
  if (noticeThread_.joinable()) noticeThread_.join();
}

base::Result<wl::Context*> App::started() {
  auto p = panel();
  if (!p) return p.error();
  return ctx_.load();
}

base::Result<std::shared_ptr<panel::Panel>> App::panel() {
  std::unique_lock lock(stateMu_);
  // After opts_.startLimit with p_ still null, the result is the error "starting".
  if (!opts_.clock->WaitFor(lock, startCv_, opts_.startLimit, [&] { return p_ != nullptr; })) {
    return base::Error("starting");
  }
  return p_;
}

std::string App::dataDir() const {
  std::lock_guard lock(stateMu_);
  return dataDir_;
}

void App::startup(wl::Context& ctx) {
  ctx_.store(&ctx);
  std::string dir = DataDir(opts_.env);
  {
    std::lock_guard lock(stateMu_);
    dataDir_ = dir;
  }
  // An empty data folder skips pruning and is also what the controller receives.
  if (!dir.empty()) pruneLogs(dir + "/logs", opts_.now());
  auto p = panel::New(be_, std::make_shared<events>(*this), dir, UserAgent());
  p->SetUpdateTransport(opts_.updates);
  {
    std::lock_guard lock(stateMu_);
    // p_ is set under the lock before the notify, so a waiting panel() sees it when it wakes.
    p_ = std::move(p);
  }
  startCv_.notify_all();
  record(base::Sprintf("INFO KR4 Control Panel %s started (%s backend)", kVersion, be_->Name()));
  // Arguments come last because openPackageArg calls panel(), which would otherwise wait.
  for (const std::string& arg : opts_.args) openPackageArg(arg);
}

void App::openPackageArg(const std::string& path) {
  // Files without the .vjk extension are ignored silently.
  if (!EqualFoldASCII(Extension(path), ".vjk")) return;
  std::string name = BaseName(path);
  auto opened = [&]() -> base::Result<base::Json> {
    auto bytes = ReadRegularFile(path, kLargestPackage);
    if (!bytes) return bytes.error();
    if (auto p = panel(); !p) return p.error();
    return loadPackage(name, std::move(*bytes));
  }();
  if (opened) {
    emit("package", *opened);
    return;
  }
  const std::string& err = opened.error().text();
  record("ERROR opening " + path + ": " + err);
  emit("notice", "Could not open " + name + ": " + err);
}

void App::secondInstance(wl::Context& ctx, const wl::SecondStart& data) {
  ctx.Present();
  // The files open once the controller exists, like those of the first start.
  (void)panel();
  for (const std::string& arg : data.Args) {
    // Relative paths are resolved against the second start's working folder.
    std::string path = arg.empty() || arg.front() != '/' ? JoinPath(data.WorkingDirectory, arg) : arg;
    openPackageArg(path);
  }
}

bool App::beforeClose(wl::Context&) {
  auto p = panel();
  if (!p) return false;
  core::BusyLabel label = (*p)->Busy();
  // Flash writes and the calibration must not be cut off by the program's end.
  if (label == core::BusyLabel::FirmwareUpdate || label == core::BusyLabel::RecoveryInstall ||
      label == core::BusyLabel::ModuleRecovery || label == core::BusyLabel::Calibration) {
    emit("notice", "Wait until the " + std::string(core::BusyText(label)) + " has finished before closing.");
    // True is returned on this busy path; false follows Close, or a controller that never started.
    return true;
  }
  (*p)->Close();
  return false;
}

void App::emit(const std::string& name, base::Json payload) {
  wl::Context* ctx = ctx_.load();
  // Events sent before startup stored a context are dropped.
  if (ctx == nullptr) return;
  SanitizeInPlace(payload);
  ctx->Emit(name, payload);
}

base::Result<bool> App::saveChosen(const std::string& proposed, std::string_view bytes) {
  auto path = dialog_->save(CleanFileName(proposed));
  if (!path) return path.error();
  // An empty path from the dialog yields false and writes nothing.
  if (path->empty()) return false;
  if (auto st = WriteFileReplacing(*path, bytes); !st) return st.error();
  return true;
}

}  // namespace app
