// The test build of the program on a private X server and session bus, over
// a fake /sys whose ports the test adds, with its log read back from the
// daily files of its data folder.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_sysfs.h"
#include "support/gui_desktop.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ProgramRun {
 public:
  // The page checks for updates when it starts: the program's update source
  // is a closed port on loopback, so that no check leaves this machine.
  ProgramRun() {
    fs::create_directories(devDir());
    fs::create_directories(dataDir());
    std::ofstream(dataDir() / "update-source.json") << R"({"repository":"https://127.0.0.1:9","channel":"production"})";
  }

  testing_support::Desktop& desktop() { return desktop_; }
  testing_support::FakeSysfs& sysfs() { return sysfs_; }
  fs::path devDir() const { return desktop_.dir() / "dev"; }
  fs::path dataDir() const { return desktop_.dir() / "config" / "Orvenic" / "KR4-ControlPanel"; }
  fs::path logDir() const { return dataDir() / "logs"; }
  const std::string& stderrPath() const { return stderrPath_; }
  testing_support::Child* program() { return program_.get(); }

  // Starts the program; `script`, when given, runs in its page once the
  // document has been parsed. extraEnv as Desktop::Env takes it.
  // `args` follow the program's name on its command line.
  void Start(const std::string& scriptPath = "", const std::vector<std::string>& extraEnv = {},
             const std::vector<std::string>& args = {}) {
    std::vector<std::string> extra = {
        "KR4_TEST_SYSFS=" + sysfs_.root().string(),
        "KR4_TEST_DEV=" + devDir().string(),
        "KR4_TEST_DRIVES=" + (desktop_.dir() / "drives").string(),
        "KR4_TEST_SCRIPT=" + scriptPath,
    };
    extra.insert(extra.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argv = {KR4_TEST_SHELL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    program_ = std::make_unique<testing_support::Child>(
        testing_support::Child::Spec{argv, desktop_.Env(extra), desktop_.dir().string(), stderrPath_});
  }

  // A page script of this folder (drive_*.js) after the shared helpers of
  // drive_common.js and `prelude`, all inside one function, written to the
  // desktop's folder; answers the file's path for Start.
  std::string DriveScript(const std::string& name, const std::string& prelude = "") const {
    fs::path dir = KR4_E2E_DIR;
    fs::path file = desktop_.dir() / name;
    std::ofstream(file) << "(() => {\n\"use strict\";\n"
                        << testing_support::ReadText(dir / "drive_common.js") << prelude << "\n"
                        << testing_support::ReadText(dir / name) << "})();\n";
    return file.string();
  }

  // Every daily file of the program's log, oldest first.
  std::string Log() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logDir(), ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& f : files) text += testing_support::ReadText(f);
    return text;
  }

  // Polls the program's log until it holds `line`, a line holding `failure`
  // comes, the program ends or the deadline passes; `tick`, when given, runs
  // before each look.
  bool WaitForLog(const std::string& line, Clock::time_point deadline, const std::string& failure = "",
                  const std::function<void()>& tick = {}) {
    while (true) {
      if (tick) tick();
      std::string log = Log();
      if (log.find(line) != std::string::npos) return true;
      if (!failure.empty() && log.find(failure) != std::string::npos) return false;
      if (program_ && program_->Wait(0ms)) return false;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
  }

 private:
  testing_support::FakeSysfs sysfs_;
  testing_support::Desktop desktop_;
  std::string stderrPath_ = (desktop_.dir() / "program.log").string();
  std::unique_ptr<testing_support::Child> program_;
};

}  // namespace e2e

// Skips the test without Xvfb; fails it when the private desktop cannot start.
#define KR4_REQUIRE_DESKTOP(run)                                                                   \
  if (!(run).desktop().ok()) {                                                                     \
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";            \
    FAIL() << "could not start the private X server and session bus";                              \
  }
