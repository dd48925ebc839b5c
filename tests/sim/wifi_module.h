// A simulated Wi-Fi module: a real HTTP server on loopback that serves the
// module's API for one simulated panel.
//
// The panel behind the module is the same state model as the simulated USB
// panel (sim::Model): a panel action posted to "/api/panel" is carried out
// on it the way the panel's own commands change it, and the state the
// module answers is read from it. Beside the model the module keeps its own
// state (ModuleState): identity, boot ids, token, maintenance, and how the
// panel looks through it.
//
// The module's own JSON operations ("/api/v2/module") are answered by the
// simulated module behind the panel's mailbox (the model's
// mailbox.module, sim/module_calls.h), so one set of module answers serves
// the module over HTTP and over the panel's USB mailbox.
//
// Tests script answers per method and path (status, body bytes, headers, a
// delay, a hold until Release(), or a wait on a clock), restart the module
// or the panel, swap the panel, and read back every request with its
// headers and body.
//
// GoOffline() plays the module's own restart: it stops listening at once
// (new connections are refused, requests in flight end) for a time measured
// on a clock, or until ComeBack(), and then serves again on the same port.
//
// Idle() tells a clock pump whether anything real is on its way, so that
// it moves time only while nothing is.
//
// Threads: the server's own threads serve the requests; a keeper thread
// (started by the first GoOffline) finishes stopping the server and restarts it;
// everything here may be called from any thread, also from a handler
// (but Stop).
// Edit() runs its function under the module's mutex, which no handler
// holds while it waits. Lock order: the module's mutex before the keeper's
// lock and before the server's (a handler may call GoOffline); the keeper
// takes them one at a time and holds neither while the server stops or
// starts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "sim/model.h"

namespace sim {

struct HttpReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", "..."}
  std::chrono::milliseconds delay{0};  // real time before the answer
  bool hold = false;                   // the answer waits for Release() or the end of the module
  // With a clock (which must outlive the module): the answer goes once
  // `wait` has passed on it (the module serves other requests meanwhile),
  // and `onAnswer` runs under the module's mutex as it goes, unless the
  // module is ending.
  base::Clock* clock = nullptr;
  base::Clock::Duration wait{0};
  std::function<void()> onAnswer;
};

struct HttpRequest {
  std::chrono::steady_clock::time_point at;
  std::string method;
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  bool has(std::string_view name) const;
  std::string header(std::string_view name) const;  // "" when absent
};

struct ModuleState {
  std::string product = "vjk-kr4-wifi";
  std::string version = "1.4.2";
  std::string identity = "a4:cf:12:0b:3e:91";  // the module's MAC address
  std::uint32_t bootId = 11;
  std::string token = "t-11";
  bool maintenance = false;
  std::string name = "Roof flat";
  std::string hostname = "kr4-roof";
  int schemaVersion = 2;  // 0: "/api/v2/schema" answers 404
  // The panel as the module sees it.
  bool healthy = true;
  bool showSerial = true;                       // false: the module has not read the serial yet
  std::optional<std::uint32_t> panelBootId = 700;  // none: written as null
  bool nullEpoch = false;                       // the ownership epoch is written as null
  bool pending = false;                         // a panel action the test holds as pending
  std::string operation = "Idle";
  bool heaterAvailable = true;
  std::int64_t sampleMs = 1000;  // goes up by 100 with every state read
  bool quiet = false;            // busy taking an image in: state reads wait until this clears
};

class WifiModule {
 public:
  // Serves on 127.0.0.1 at a port of its own; std::runtime_error when it
  // cannot.
  WifiModule();
  // Serves on `address` at `port` (0: a port of its own).
  WifiModule(const std::string& address, int port);
  ~WifiModule();  // Stop()
  WifiModule(const WifiModule&) = delete;
  WifiModule& operator=(const WifiModule&) = delete;

  // Stops serving for good: held and waiting answers go, the requests being
  // served finish, the server's threads are joined, and later connections
  // are refused. Afterwards nothing a route's handler uses is touched
  // again: the owner of a route calls it before it goes. Idempotent.
  void Stop();

  // Nothing real is on its way: no connection waits to be taken, and every
  // connection taken has been closed or its request waits for the test's
  // word (a held answer, an answer waiting on a clock, a state read while
  // the module takes an image in). A real-time delay counts as on its way.
  // A connection counts from the moment it reaches the listening socket
  // to its close, which follows the client's.
  bool Idle() const;
  int Serving() const;  // connections taken and not yet closed

  std::string host() const;  // "<address>:<port>", e.g. "127.0.0.1:40123"
  int port() const;

  template <class F>
  void Edit(F&& f) {  // f(Model& panel, ModuleState& module) under the mutex
    std::lock_guard lock(mu_);
    f(panel_, module_);
  }
  // The text GET "/api/state" answers now.
  std::string StateText();

  // A scripted answer replaces the module's own for the next `times`
  // requests (times < 0: until cleared). Scripts for one route queue up.
  void Script(const std::string& method, const std::string& path, HttpReply reply, int times = -1);
  void Clear(const std::string& method, const std::string& path);
  void Release();  // every held answer goes now; later holds wait again

  // Serves a route of the module's API (operation jobs, module calls,
  // uploads) with `fn`, run under the module's mutex after the scripts and
  // before the built-in routes. Its reply's delay and hold apply as for a
  // scripted one.
  using Handler = std::function<HttpReply(const HttpRequest&, Model& panel, ModuleState& module)>;
  void Route(const std::string& method, const std::string& path, Handler fn);

  // Stops serving for `down` on `clock` (Duration::max(): until
  // ComeBack()); returns at once. A held answer ends when the server stops.
  void GoOffline(base::Clock& clock, base::Clock::Duration down);
  void ComeBack();
  bool Online() const;

  void RestartModule();                  // a new module boot id and token
  void RestartPanel();                   // a new panel boot id
  void SwapPanel(const std::string& serial);  // another panel behind the module

  std::vector<HttpRequest> Requests() const;
  int Count(const std::string& method, const std::string& path) const;
  bool WaitFor(const std::string& method, const std::string& path, int count,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  struct Impl;
  struct Scripted {
    HttpReply reply;
    int times;
  };
  HttpReply serve(const HttpRequest& req);
  HttpReply deliver(std::unique_lock<std::mutex>& lock, HttpReply r);
  void listen(int port);  // a new server on the port (0: one of its own)
  void stopServer();
  void keep();            // the keeper thread
  std::string stateLocked();
  HttpReply panelAction(const HttpRequest& req);
  HttpReply moduleCall(const HttpRequest& req);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Model panel_;
  ModuleState module_;
  std::map<std::pair<std::string, std::string>, std::vector<Scripted>> scripts_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<HttpRequest> requests_;
  std::uint64_t releases_ = 0;
  bool stopping_ = false;
  bool offline_ = false;  // the server is stopped (under mu_)
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
