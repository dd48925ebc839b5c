// The application object: the window's hooks, the operations the page calls
// by name, the events pushed to the page and the log of the run.
//
// The window starts the start hook on a thread of its own, so the page may
// call before the panel controller exists: such calls wait for the start
// hook (up to a generous limit, then they answer "starting"), and so do the
// close guard and the hand-over of a second start.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bind.h"
#include "app/dialogs.h"
#include "app/last_run.h"
#include "app/logs.h"
#include "backend/backend.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "core/device_info.h"
#include "core/package_view.h"
#include "core/port_info.h"
#include "core/status.h"
#include "core/update_check.h"
#include "online/client.h"
#include "panel/panel.h"
#include "real/boot_drives.h"
#include "wl/wl.h"

namespace app {

// The largest package file opened from a command line.
inline constexpr std::size_t kLargestPackage = 8 * 1024 * 1024;

// Loads a firmware package from its base name and bytes and answers the
// package as the page shows it.
using PackageLoader = std::function<base::Result<base::Json>(const std::string& name, const std::string& bytes)>;

// The user's configuration folder joined with "Orvenic" and "KR4-ControlPanel":
// XDG_CONFIG_HOME when it is an absolute path, else HOME + "/.config"; ""
// when neither names one.
std::string DataDir(const real::EnvLookup& env);

class App {
 public:
  struct Options {
    // The command line after the program path; its packages open at start.
    std::vector<std::string> args;
    real::EnvLookup env = real::Getenv;
    // Loads packages in place of the panel controller when set.
    PackageLoader loadPackage;
    std::function<base::Status(const std::string&)> openFolder;  // default: app::openFolder
    std::shared_ptr<dialogs> dialog;                             // default: the window's dialogs
    std::function<WallTime()> now = std::chrono::system_clock::now;
    // How long calls wait for the start hook.
    base::Clock* clock = &base::RealClock();
    std::chrono::nanoseconds startLimit = std::chrono::seconds(60);
    // Puts a verified program update in place and starts it after the
    // program has ended; default: app::restartAppImage.
    std::function<base::Status(const std::string&)> restartApp;
    // The HTTPS settings of the update server's client.
    online::Transport updates;
  };

  App(std::shared_ptr<backend::Backend> be, Options opts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- window hooks ---
  void startup(wl::Context& ctx);
  void openPackageArg(const std::string& path);
  void secondInstance(wl::Context& ctx, const wl::SecondStart& data);
  // True keeps the window open.
  bool beforeClose(wl::Context& ctx);

  // --- events and log ---
  // Pushes an event to the page; dropped before the start hook has stored
  // the window context. Never waits for the page. Invalid UTF-8 is repaired
  // in the payload itself, which is then encoded once by the window.
  void emit(const std::string& name, base::Json payload);
  // Stamps the line and keeps it in memory and in the daily file.
  void record(const std::string& line);
  // The in-memory log, oldest first.
  std::vector<std::string> LogLines() const;
  // A progress report of an install or recovery, kept with the run for a
  // page loaded again (before it is pushed as the event "flash").
  void runProgress(const core::FlashEvent& event);

  // The operations of the page, by name: those that only forward are bound
  // straight to the panel controller (and SetSim to the host backend); the
  // ones below hold logic of the shell.
  std::map<std::string, Operation> Operations();

  // --- page operations ---
  core::Status GetStatus();
  base::Json Info();
  base::Result<std::optional<core::PackageView>> ChoosePackage();
  std::optional<core::PackageView> Package();
  base::Status OpenDownloadPage(std::string address);
  base::Status OpenLogsFolder();
  // --- updates (update_ops.cpp) ---
  base::Result<core::UpdateCheck> CheckUpdates();
  base::Result<core::UpdateCheck> CheckAppUpdate();
  base::Result<core::PackageView> DownloadUpdate();
  base::Status OpenAppInstaller(std::string page);
  void Quit();
  base::Status SaveLog();
  base::Status SaveText(std::string name, std::string text);
  // Saves the module's debug recording where the user chooses; false when
  // the user cancelled.
  base::Result<bool> SaveModuleRecording();
  std::optional<std::vector<core::SimControl>> SimControls();
  void UILog(std::string text);
  // --- configuration files and support bundle (config_ops.cpp) ---
  base::Result<bool> ExportBackup();
  base::Result<std::optional<core::SaveResult>> RestoreBackup();
  base::Result<base::Json> SaveSupport();
  base::Result<base::Json> ExportConfiguration(bool panelOnly);
  base::Result<std::optional<panel::RestorePlan>> PreflightConfiguration();
  base::Result<core::SaveResult> RestoreConfiguration(std::string apPassword, std::string wifiPassword);
  void CancelRestore();

 private:
  friend class shellDialogs;
  friend struct AppTestAccess;

  // Runs an install or recovery of the page (`kind` as the page names it)
  // and keeps it, with its progress, until a page has shown its answer.
  wl::CallResult runKept(const char* kind, const wl::Handler& run, const base::Json& args);
  // The operation "Run": the install or recovery under way, or the one whose
  // answer no page has taken yet (null when neither). Its one argument, when
  // given, is the number of the run whose end the page has shown and whose
  // offers it has settled: that run is taken first.
  wl::CallResult runView(const base::Json& args);

  // Wait for the start hook, then answer the context or the controller.
  base::Result<wl::Context*> started();
  base::Result<std::shared_ptr<panel::Panel>> panel();

  std::string dataDir() const;
  // Loads package bytes through the loader of the options or the panel
  // controller; answers the package as the page shows it.
  base::Result<base::Json> loadPackage(const std::string& name, std::string bytes);
  // Shows the save dialog with the cleaned proposed name and writes the
  // bytes; answers false when the user cancelled.
  base::Result<bool> saveChosen(const std::string& proposed, std::string_view bytes);
  // Shows the open dialog and reads the chosen file of at most `largest`
  // bytes; an empty name means the user cancelled.
  struct Chosen {
    std::string name;  // base name
    std::string bytes;
  };
  base::Result<Chosen> readChosen(const std::string& title, const std::string& filterName, const std::string& pattern,
                                  std::size_t largest);

  std::shared_ptr<backend::Backend> be_;
  Options opts_;
  std::shared_ptr<dialogs> dialog_;

  std::atomic<wl::Context*> ctx_{nullptr};

  // Guards what the start hook sets; startCv_ wakes the calls that wait.
  mutable std::mutex stateMu_;
  std::condition_variable startCv_;
  std::string dataDir_;
  std::shared_ptr<panel::Panel> p_;

  // Guards the ring, the warning flag and every write of the daily file.
  mutable std::mutex logMu_;
  std::deque<std::string> logs_;
  bool logWarned_ = false;
  std::thread noticeThread_;

  LastRun run_;

  // The configuration file kept between its preflight and its restore; the
  // text is taken and cleared under the lock, so it is used once.
  std::mutex restoreMu_;
  std::string restoreText_;
  bool restoreKept_ = false;
};

}  // namespace app
