// The processes of the window tests: a private X server, a private session
// bus and the demo program. Each runs in a process group of its own and is
// killed when its owner goes; every wait has a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace wltest {

using namespace std::chrono_literals;

class Child {
 public:
  struct Spec {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // the whole environment
    std::string cwd;
    std::string stderrPath;  // "" keeps the test's stderr
  };
  explicit Child(const Spec& spec);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output; nullopt at the end or the limit.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // Writes one line to standard input.
  void WriteLine(const std::string& line);
  // The exit status (128 + signal when killed by one); nullopt at the limit.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// A temporary folder removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

// A private X server, optionally a private session bus, and a home folder.
class Desktop {
 public:
  explicit Desktop(bool withBus = true);
  ~Desktop();

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::filesystem::path& dir() const { return temp_.path(); }

  // The demo's environment: this desktop plus extra "NAME=value" entries
  // (an entry replaces one of the same name).
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const;
  std::unique_ptr<Demo> StartDemo(const std::vector<std::string>& args = {},
                                  const std::vector<std::string>& extraEnv = {}, const std::string& cwd = "");

 private:
  TempDir temp_;
  std::unique_ptr<Child> xserver_, bus_;
  std::string display_, busAddress_;
  int demos_ = 0;
};

}  // namespace wltest
