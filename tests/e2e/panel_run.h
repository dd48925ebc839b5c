// The program end to end with the simulated panel listed as a USB port
// (ttyACM0 of a KR4), the USB bus played by the test while the panel
// restarts, and the program's file dialogs answered from the keyboard.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/version.h"
#include "e2e/program_run.h"
#include "sim/panel.h"
#include "support/x_windows.h"

namespace e2e {

inline std::string Listing(const std::vector<sim::Received>& commands) {
  std::string out;
  for (const auto& c : commands) out += c.command + " ";
  return out;
}

inline std::string WindowTitle() { return std::string("Orvenic · KR4 Control Panel v") + app::kVersion; }

class PanelOnUsb : public ::testing::Test, protected ProgramRun {
 protected:
  void SetUp() override {
    auto usb = sysfs().UsbDevice("1-1", "2e8a", "000a", "Orvenic KR4", "kr4-000123");
    sysfs().Tty("ttyACM0", usb / "1-1:1.0");
    // The panel's link follows it across restarts onto new pseudo-terminals.
    fs::create_symlink(sim_.link(), devDir() / "ttyACM0");
    fs::create_directories(KR4_E2E_ARTIFACTS);
  }

  // The log of the run is kept with the screenshots; after a failure, so is
  // the screen as it was.
  void TearDown() override {
    fs::path artifacts = KR4_E2E_ARTIFACTS;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(artifacts / (name + ".log")) << Log();
    if (HasFailure() && program() && !program()->Wait(0ms)) {
      (void)desktop().Screenshot(artifacts / (name + "-failure.png"));
    }
  }

  // A panel that stages its firmware and reaches its fitted Wi-Fi module
  // through its mailbox.
  void FitModuleOnTheBridge() {
    sim_.Edit([](sim::Model& m) {
      m.capabilities = "v=2,staging=1,bridge=1,brightness_min=0,brightness_max=4096,heater=0|2";
      m.accessory = "mode=WIFI";
    });
  }

  // The program's main window; 0 (and a failure) when it does not show.
  unsigned long MainWindow(testing_support::XWindows& x) {
    unsigned long window = x.Find(WindowTitle(), 10s);
    EXPECT_NE(window, 0u) << Report();
    return window;
  }

  // The window manager's close button ends the program.
  void CloseWindow() {
    testing_support::XWindows x(desktop().display());
    ASSERT_TRUE(x.ok());
    unsigned long window = MainWindow(x);
    ASSERT_NE(window, 0u);
    x.SendClose(window);
    EXPECT_EQ(program()->Wait(15s), 0) << "the program did not end after its window was closed" << Report();
  }

  std::string Report() const {
    return "\nthe panel received: " + Listing(sim_.Commands()) + "\nthe program's log:\n" + Log() +
           "\nits error output ends:\n" + testing_support::ReadText(stderrPath(), 6000);
  }

  // The USB bus while the panel restarts: once the panel hangs up its port
  // leaves the listing, and a moment later the panel is plugged in again on
  // a new pseudo-terminal and listed. For WaitForLog's tick, on the test's
  // thread.
  void FollowRestarts() {
    fs::path listed = sysfs().root() / "class" / "tty" / "ttyACM0";
    if (!unplugged_) {
      if (sim_.Plugged()) return;
      ttyNode_ = fs::read_symlink(listed);
      fs::remove(listed);
      unplugged_ = Clock::now();
      return;
    }
    if (Clock::now() - *unplugged_ < kAbsent) return;
    sim_.Replug();
    fs::create_directory_symlink(ttyNode_, listed);
    unplugged_.reset();
    ++replugs_;
  }

  // Answers the program's open-file or save-file dialog over the main window
  // as a user does from the keyboard: the location typed in full, then
  // Return. `open` shows the location field first (Ctrl+L); a save dialog
  // has its name field focused, whose proposal is replaced. On a loaded
  // machine keys typed before the dialog's fields are ready are lost, so a
  // dialog still open after the answer is typed again, with longer pauses.
  // False, with the reason, when the dialog did not come or did not close.
  ::testing::AssertionResult AnswerFileDialog(const fs::path& location, bool open) {
    testing_support::XWindows x(desktop().display());
    if (!x.ok()) return ::testing::AssertionFailure() << "no X display";
    if (!x.CanType()) return ::testing::AssertionFailure() << "the X server has no XTEST extension";
    unsigned long main = x.Find(WindowTitle(), 10s);
    unsigned long dialog = main == 0 ? 0 : x.FindDialogOf(main, 20s);
    if (dialog == 0) return ::testing::AssertionFailure() << "no file dialog over the window";
    for (auto pause : {300ms, 1000ms, 2500ms}) {
      if (!x.Focus(dialog)) return ::testing::AssertionFailure() << "the file dialog took no focus";
      // The dialog lists its folder first; keys typed meanwhile may go astray.
      std::this_thread::sleep_for(pause);
      if (open) {
        x.Press("ctrl+l");
        std::this_thread::sleep_for(pause / 3);
      }
      x.Press("ctrl+a");
      x.Type(location.string());
      // Let the location field's completion settle before the answer.
      std::this_thread::sleep_for(pause);
      for (int tries = 0; tries < 2; ++tries) {
        x.Press("Return");
        for (auto end = Clock::now() + 3s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
          if (!x.Viewable(dialog)) return ::testing::AssertionSuccess();
        }
      }
    }
    (void)desktop().Screenshot(fs::path(KR4_E2E_ARTIFACTS) / "file-dialog.png");
    return ::testing::AssertionFailure() << "the file dialog stayed open after " << location;
  }

  sim::Panel sim_;
  int replugs_ = 0;

 private:
  static constexpr auto kAbsent = 700ms;
  std::optional<Clock::time_point> unplugged_;
  fs::path ttyNode_;
};

}  // namespace e2e
