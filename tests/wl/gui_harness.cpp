/*
 * Runs the demo program for the window tests and reads its output as JSON lines. Expect first
 * looks through lines already read but not yet taken, then reads more until the deadline; lines
 * that do not match are kept for later calls. StartDemo gives each demo its own numbered log of
 * standard error, which Log reads back for failure messages.
 */
#include "gui_harness.h"

#include <iostream>

namespace wltest {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Demo::Demo(const Child::Spec& spec, std::string stderrPath) : child_(spec), stderrPath_(std::move(stderrPath)) {}

base::Json Demo::Expect(const std::string& kind, const std::function<bool(const base::Json&)>& match,
                        std::chrono::milliseconds limit) {
  auto fits = [&](const base::Json& j) { return j.value("kind", "") == kind && (!match || match(j)); };
  // Lines set aside by earlier Expect calls are searched first, oldest first, so a line read while
  // waiting for another kind is not lost.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (fits(*it)) {
      base::Json j = std::move(*it);
      pending_.erase(it);
      return j;
    }
  }
  auto deadline = Clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The remaining time is clamped at zero so ReadLine never gets a negative limit.
    auto line = child_.ReadLine(std::max(left, 0ms));
    if (!line) {
      std::cerr << "no \"" << kind << "\" line in time; the demo said:\n";
      for (const auto& j : seen_) std::cerr << "  " << base::Dump(j) << "\n";
      std::cerr << "its error output ends:\n" << Log() << "\n";
      return nullptr;
    }
    base::Json j = base::ParseOrDiscarded(*line);
    // Lines that are not JSON are skipped and not kept in seen_.
    if (j.is_discarded()) continue;
    seen_.push_back(j);
    if (fits(j)) return j;
    pending_.push_back(j);
  }
}

std::string Demo::Log() const { return testing_support::ReadText(stderrPath_, 4000); }

std::unique_ptr<Demo> Desktop::StartDemo(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                                         const std::string& cwd) {
  std::vector<std::string> argv = {WL_DEMO_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> extra = {"WL_DEMO_INSTANCE=wl-demo-test"};
  extra.insert(extra.end(), extraEnv.begin(), extraEnv.end());
  // The counter gives each demo of this desktop its own numbered log file.
  std::string log = (dir() / ("demo-" + std::to_string(++demos_) + ".log")).string();
  return std::make_unique<Demo>(Child::Spec{argv, Env(extra), cwd, log}, log);
}

}  // namespace wltest
