// A shell under test: a temporary home folder, a recording window context
// and the application object with the real controller and host backend.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/fake_context.h"
#include "panel/panel.h"
#include "real/real.h"
#include "support/loopback_search.h"

namespace app {

// Reaches the controller the start hook made.
struct AppTestAccess {
  static std::shared_ptr<panel::Panel> panel(App& a) {
    std::lock_guard lock(a.stateMu_);
    return a.p_;
  }
  // Runs `run` as the page's install or recovery of `kind`.
  static wl::CallResult runKept(App& a, const char* kind, const wl::Handler& run) {
    return a.runKept(kind, run, base::Json::array());
  }
};

}  // namespace app

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kr4-app-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline int Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A moment given in local time.
inline app::WallTime LocalTime(int year, int month, int day, int hour, int min, int sec, int ms = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

struct Loaded {
  std::string name;
  std::size_t size;
};

class Harness {
 public:
  Harness() { env["HOME"] = tmp.path() + "/home"; }
  ~Harness() { app.reset(); }

  // The data directory under the temporary home.
  std::string DataDir() const { return tmp.path() + "/home/.config/Orvenic/KR4-ControlPanel"; }

  // A package loader that records what it was given and refuses "bad.vjk".
  void RecordLoads() {
    opts.loadPackage = [this](const std::string& name, const std::string& bytes) -> base::Result<base::Json> {
      std::lock_guard lock(mu);
      loaded.push_back({name, bytes.size()});
      if (name == "bad.vjk") return base::Error("Truncated archive");
      return base::Json{{"name", name}};
    };
  }
  std::vector<Loaded> Loads() {
    std::lock_guard lock(mu);
    return loaded;
  }

  app::App& Make() {
    opts.env = [this](const std::string& name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    real::Real::Options host;
    host.discover = [](const base::Context& ctx, const std::vector<std::string>&,
                       const std::function<void(const core::NetDevice&)>&) {
      return testing_support::UntilCancelled(ctx);
    };
    app = std::make_unique<app::App>(std::make_shared<real::Real>(std::move(host)), opts);
    return *app;
  }
  app::App& Start() {
    Make().startup(ctx);
    return *app;
  }
  std::shared_ptr<panel::Panel> Panel() { return app::AppTestAccess::panel(*app); }

  // The recorded lines without their time stamps.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const std::string& l : app->LogLines()) out.push_back(l.size() > 24 ? l.substr(24) : l);
    return out;
  }

  TempDir tmp;
  FakeContext ctx;
  std::map<std::string, std::string> env;
  app::App::Options opts;
  std::unique_ptr<app::App> app;

 private:
  std::mutex mu;
  std::vector<Loaded> loaded;
};

// The texts of the "notice" events, in order.
inline std::vector<std::string> Notices(const Harness& h) {
  std::vector<std::string> out;
  for (const auto& p : h.ctx.Payloads("notice")) out.push_back(p.get<std::string>());
  return out;
}

}  // namespace testing_support
