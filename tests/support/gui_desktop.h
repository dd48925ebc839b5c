// The processes of the tests that run a window: a private X server, a
// private session bus and the program under test. Each runs in a process
// group of its own and is killed when its owner goes; every wait has a time
// limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

class Child {
 public:
  struct Spec {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // the whole environment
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

// The file's text, or only its last `tail` bytes when tail > 0; "" when it
// cannot be read.
std::string ReadText(const std::filesystem::path& file, std::size_t tail = 0);

// A private X server (1280 x 1024), optionally a private session bus, and a
// folder with a home, the XDG folders and a bin folder put first on PATH.
class Desktop {
 public:
  explicit Desktop(bool withBus = true);
  virtual ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::filesystem::path& dir() const { return temp_.path(); }

  // A program's environment on this desktop plus extra "NAME=value" entries
  // (an entry replaces one of the same name; a bare "NAME" removes it).
  // Makes the folders it names.
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const;

  // Saves what the X window `window` (0: the whole screen) shows as a PNG
  // with ImageMagick's import; false when that fails or takes more than the
  // limit.
  bool Screenshot(const std::filesystem::path& png, unsigned long window = 0,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  TempDir temp_{"kr4-gui"};
  std::unique_ptr<Child> xserver_, bus_;
  std::string display_, busAddress_;
};

// The program `name` found on PATH; "" when none is.
std::string FindProgram(const std::string& name);

}  // namespace testing_support
