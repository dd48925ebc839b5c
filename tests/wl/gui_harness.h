// The demo program of the window tests, on the private desktop of
// support/gui_desktop.h.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/gui_desktop.h"

namespace wltest {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::TempDir;

// One demo program, read as JSON lines.
class Demo {
 public:
  Demo(const Child::Spec& spec, std::string stderrPath);

  // The first line of this kind that satisfies match and was not taken yet,
  // waiting for it up to the limit; null (and the demo's output in the
  // test's log) when none comes. seen() keeps every line read.
  base::Json Expect(const std::string& kind, const std::function<bool(const base::Json&)>& match = nullptr,
                    std::chrono::milliseconds limit = 60s);
  void Send(const std::string& command) { child_.WriteLine(command); }
  std::optional<int> Wait(std::chrono::milliseconds limit = 30s) { return child_.Wait(limit); }
  const std::vector<base::Json>& seen() const { return seen_; }
  // The end of the demo's standard error, for failure messages.
  std::string Log() const;

 private:
  Child child_;
  std::string stderrPath_;
  std::vector<base::Json> seen_;
  std::vector<base::Json> pending_;  // read but not taken by Expect
};

// The private desktop that starts demos.
class Desktop : public testing_support::Desktop {
 public:
  using testing_support::Desktop::Desktop;

  // A demo with this desktop's environment plus extraEnv (see Env).
  std::unique_ptr<Demo> StartDemo(const std::vector<std::string>& args = {},
                                  const std::vector<std::string>& extraEnv = {}, const std::string& cwd = "");

 private:
  int demos_ = 0;
};

}  // namespace wltest
