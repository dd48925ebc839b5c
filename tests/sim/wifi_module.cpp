#include "sim/wifi_module.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/json.h"

namespace sim {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string CoverText(const Model& m) {
  if (m.moving) return m.target > m.position ? "Closing" : "Opening";
  if (m.position == 270) return "Closed";
  if (m.position == 0) return "Open";
  return "Partly open";
}

HttpReply Json(int status, const base::Json& j) { return HttpReply{status, base::Dump(j)}; }

// Under ThreadSanitizer only. The HTTP library is not instrumented, and the
// first request a server reads fills function-local tables that every server
// in the process shares (the request methods it knows, the route pattern's
// matcher). Later readers take the initialised fast path, an atomic check
// that ThreadSanitizer cannot see, so the workers of two servers were
// reported against each other. One request served and joined before any
// module serves orders that filling before all of them.
void FillSharedTables([[maybe_unused]] const std::string& address) {
#if defined(__SANITIZE_THREAD__)
  static std::once_flag once;
  std::call_once(once, [&] {
    httplib::Server server;
    server.Get(".*", [](const httplib::Request&, httplib::Response& out) { out.set_content("", "text/plain"); });
    int port = server.bind_to_any_port(address);
    if (port <= 0) return;
    std::thread listening([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const std::string request = "GET / HTTP/1.1\r\nHost: sim\r\nConnection: close\r\n\r\n";
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[512];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
      }
    }
    if (fd >= 0) ::close(fd);
    server.stop();
    listening.join();
  });
#endif
}

// The HTTP library's server, with its listening socket in view.
class Server : public httplib::Server {
 public:
  // A connection has reached the listening socket and waits to be taken.
  bool Waiting() const {
    const socket_t sock = svr_sock_;
    if (sock == INVALID_SOCKET) return false;
    pollfd p{sock, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
  }
};

// The library's pool of workers, counting the connections it serves from
// their acceptance until the worker has closed them.
class CountingPool : public httplib::TaskQueue {
 public:
  explicit CountingPool(std::atomic<int>& served) : served_(served), pool_(CPPHTTPLIB_THREAD_POOL_COUNT) {}
  void enqueue(std::function<void()> fn) override {
    ++served_;
    pool_.enqueue([this, fn = std::move(fn)] {
      fn();
      --served_;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<int>& served_;
  httplib::ThreadPool pool_;
};

// Counts a request as waiting for the test's word while it lives.
class Parked {
 public:
  explicit Parked(std::atomic<int>& n) : n_(n) { ++n_; }
  ~Parked() { --n_; }
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;

 private:
  std::atomic<int>& n_;
};

}  // namespace

bool HttpRequest::has(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return true;
  }
  return false;
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return "";
}

struct WifiModule::Impl {
  // The server (null while offline or stopped) and its listening thread;
  // the pointer under srvMu, which is held while the server stops, so that
  // Idle() never looks at a listening socket as it closes.
  mutable std::mutex srvMu;
  std::unique_ptr<Server> server;
  bool closed = false;  // its listening socket is closed already (GoOffline)
  std::thread thread;
  std::string address;
  int port = 0;
  std::atomic<int> served{0};  // connections taken and not yet closed
  std::atomic<int> parked{0};  // requests among them that wait for the test's word

  // The keeper: stops and restarts the server on request.
  std::mutex mu;
  std::condition_variable cv;
  std::thread keeper;
  bool restart = false;  // a GoOffline waits for the keeper
  bool back = false;     // ComeBack() was called
  bool quit = false;
  base::Clock* clock = nullptr;
  base::Clock::Duration down{};
};

WifiModule::WifiModule() : WifiModule("127.0.0.1", 0) {}

WifiModule::WifiModule(const std::string& address, int port) : impl_(std::make_unique<Impl>()) {
  impl_->address = address;
  listen(port);
}

void WifiModule::listen(int port) {
  FillSharedTables(impl_->address);
  auto server = std::make_unique<Server>();
  server->new_task_queue = [this] { return new CountingPool(impl_->served); };
  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    HttpRequest req{std::chrono::steady_clock::now(), in.method, in.path, in.body, {}};
    for (const auto& [k, v] : in.headers) req.headers.emplace_back(k, v);
    HttpReply r = serve(req);
    out.status = r.status;
    for (const auto& [k, v] : r.headers) out.set_header(k, v);
    out.set_content(r.body, "application/json");
  };
  server->Get(".*", handle);
  server->Post(".*", handle);
  const std::string& address = impl_->address;
  int bound = 0;
  if (port == 0) {
    bound = server->bind_to_any_port(address);
  } else {
    // The old listening socket of a restart may linger for a moment.
    for (int attempt = 0; attempt < 200 && bound <= 0; ++attempt) {
      if (server->bind_to_port(address, port)) {
        bound = port;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  if (bound <= 0) throw std::runtime_error("the simulated WiFi module cannot listen on " + address);
  impl_->port = bound;
  Server* raw = server.get();
  {
    std::lock_guard lock(impl_->srvMu);
    impl_->server = std::move(server);
    impl_->closed = false;
    impl_->thread = std::thread([raw] { raw->listen_after_bind(); });
  }
  // Stopping works only once the server runs.
  while (!raw->is_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void WifiModule::stopServer() {
  std::unique_ptr<Server> server;
  std::thread listening;
  {
    std::lock_guard lock(impl_->srvMu);
    if (!impl_->server) return;
    if (!impl_->closed) impl_->server->stop();
    server = std::move(impl_->server);
    listening = std::move(impl_->thread);
  }
  listening.join();  // the workers end with it, each once its connection closes
}

void WifiModule::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  {
    std::lock_guard lock(impl_->mu);
    impl_->quit = true;
  }
  impl_->cv.notify_all();
  if (impl_->keeper.joinable()) impl_->keeper.join();
  stopServer();
}

WifiModule::~WifiModule() { Stop(); }

int WifiModule::Serving() const { return impl_->served.load(); }

bool WifiModule::Idle() const {
  {
    std::lock_guard lock(impl_->srvMu);
    if (impl_->server && impl_->server->Waiting()) return false;
  }
  // Taken before parked: a request that stops waiting and answers is still
  // among those served.
  const int served = impl_->served.load();
  return served <= impl_->parked.load();
}

void WifiModule::GoOffline(base::Clock& clock, base::Clock::Duration down) {
  {
    // New connections are refused from now on, also before the keeper runs.
    std::lock_guard lock(impl_->srvMu);
    if (impl_->server && !impl_->closed) {
      impl_->server->stop();
      impl_->closed = true;
    }
  }
  {
    std::lock_guard lock(impl_->mu);
    impl_->restart = true;
    impl_->back = false;
    impl_->clock = &clock;
    impl_->down = down;
    if (!impl_->keeper.joinable()) impl_->keeper = std::thread([this] { keep(); });
  }
  impl_->cv.notify_all();
}

void WifiModule::ComeBack() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->back = true;
  }
  impl_->cv.notify_all();
}

bool WifiModule::Online() const {
  std::lock_guard lock(mu_);
  return !offline_;
}

void WifiModule::keep() {
  std::unique_lock lock(impl_->mu);
  while (true) {
    impl_->cv.wait(lock, [&] { return impl_->quit || impl_->restart; });
    if (impl_->quit) return;
    impl_->restart = false;
    lock.unlock();
    {
      std::lock_guard module(mu_);
      offline_ = true;
    }
    cv_.notify_all();  // held answers end with the connection
    stopServer();
    lock.lock();
    auto until = [&] { return impl_->quit || impl_->back || impl_->restart; };
    if (impl_->down == base::Clock::Duration::max()) {
      impl_->cv.wait(lock, until);
    } else {
      impl_->clock->WaitFor(lock, impl_->cv, impl_->down, until);
    }
    if (impl_->quit) return;
    impl_->back = false;
    lock.unlock();
    listen(impl_->port);
    {
      std::lock_guard module(mu_);
      offline_ = false;
    }
    lock.lock();
  }
}

std::string WifiModule::host() const { return impl_->address + ":" + std::to_string(impl_->port); }
int WifiModule::port() const { return impl_->port; }

std::string WifiModule::StateText() {
  std::lock_guard lock(mu_);
  return stateLocked();
}

std::string WifiModule::stateLocked() {
  Model& m = panel_;
  ModuleState& s = module_;
  Advance(m, std::chrono::steady_clock::now());
  s.sampleMs += 100;
  base::Json temperature = nullptr;
  try {
    temperature = std::stod(m.temperature);
  } catch (...) {
  }
  base::Json panel{
      {"healthy", s.healthy},
      {"pending", s.pending || m.moving},
      {"ready", true},
      {"serial", s.showSerial ? m.serial : ""},
      {"ownership_epoch", s.nullEpoch ? base::Json(nullptr) : base::Json(m.ownership)},
      {"boot_id", s.panelBootId ? base::Json(*s.panelBootId) : base::Json(nullptr)},
      {"command_id", 0},
      {"last_command", ""},
      {"last_result", ""},
      {"age_ms", 40},
      {"motor_available", true},
      {"light_available", true},
      {"controllable", true},
      {"cover_state", CoverText(m)},
      {"motion_direction", m.moving ? (m.target > m.position ? 1 : -1) : 0},
      {"operation", s.pending ? s.operation : m.moving ? "Moving cover" : "Idle"},
      {"moving", m.moving ? 1 : 0},
      {"position", m.position},
      {"endpoint", m.customOpen},
      {"cover", m.position == 270 ? 0 : 1},
      {"light", m.lightOn ? 1 : 0},
      {"brightness", m.brightness},
      {"selected_brightness", m.selected},
      {"product", m.product},
      {"heater", m.heaterMode},
      {"heater_available", s.heaterAvailable},
      {"temperature", temperature},
      {"identity", "(board=" + m.board + ",version=" + m.version + ")"},
      {"status", "(" + m.status + ")"},
      {"action", ""},
      {"last_error", ""},
      {"sample_ms", s.sampleMs},
  };
  base::Json state{
      {"ok", true},
      {"token", s.token},
      {"version", s.version},
      {"product", s.product},
      {"identity", s.identity},
      {"boot_id", s.bootId},
      {"maintenance", s.maintenance},
      {"settings", {{"name", s.name}, {"hostname", s.hostname}, {"alpaca", true}}},
      {"network", {{"connected", true}, {"ip", "127.0.0.1"}, {"ssid", "observatory"}}},
      {"panel", std::move(panel)},
      {"presets", nullptr},
  };
  return base::Dump(state);
}

void WifiModule::Script(const std::string& method, const std::string& path, HttpReply reply, int times) {
  std::lock_guard lock(mu_);
  scripts_[{method, path}].push_back(Scripted{std::move(reply), times});
}

void WifiModule::Clear(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  scripts_.erase({method, path});
}

void WifiModule::Route(const std::string& method, const std::string& path, Handler fn) {
  std::lock_guard lock(mu_);
  routes_[{method, path}] = std::move(fn);
}

void WifiModule::Release() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  cv_.notify_all();
}

void WifiModule::RestartModule() {
  std::lock_guard lock(mu_);
  ++module_.bootId;
  module_.token = "t-" + std::to_string(module_.bootId);
  module_.pending = false;
}

void WifiModule::RestartPanel() {
  std::lock_guard lock(mu_);
  module_.panelBootId = module_.panelBootId.value_or(700) + 1;
}

void WifiModule::SwapPanel(const std::string& serial) {
  std::lock_guard lock(mu_);
  panel_.serial = serial;
  module_.panelBootId = 9000;
}

std::vector<HttpRequest> WifiModule::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int WifiModule::Count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& r : requests_) n += r.method == method && r.path == path;
  return n;
}

bool WifiModule::WaitFor(const std::string& method, const std::string& path, int count,
                         std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (Count(method, path) < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// With mu_ held: waits as the reply asks before it goes.
HttpReply WifiModule::deliver(std::unique_lock<std::mutex>& lock, HttpReply r) {
  if (r.hold) {
    Parked parked(impl_->parked);
    const std::uint64_t seen = releases_;
    cv_.wait(lock, [&] { return stopping_ || offline_ || releases_ != seen; });
  }
  if (r.delay.count() > 0) cv_.wait_for(lock, r.delay, [&] { return stopping_ || offline_; });
  if (r.clock != nullptr) {
    Parked parked(impl_->parked);
    r.clock->WaitFor(lock, cv_, r.wait, [&] { return stopping_ || offline_; });
  }
  if (r.onAnswer && !stopping_) {
    r.onAnswer();
    cv_.notify_all();
  }
  return r;
}

HttpReply WifiModule::serve(const HttpRequest& req) {
  std::unique_lock lock(mu_);
  requests_.push_back(req);
  auto it = scripts_.find({req.method, req.path});
  if (it != scripts_.end() && !it->second.empty()) {
    Scripted& front = it->second.front();
    HttpReply r = front.reply;
    if (front.times > 0 && --front.times == 0) it->second.erase(it->second.begin());
    return deliver(lock, std::move(r));
  }
  if (auto route = routes_.find({req.method, req.path}); route != routes_.end()) {
    return deliver(lock, route->second(req, panel_, module_));
  }
  if (req.method == "GET" && req.path == "/api/state") {
    // A module busy taking an image in answers no state read until it is done.
    if (module_.quiet) {
      Parked parked(impl_->parked);
      cv_.wait(lock, [&] { return stopping_ || offline_ || !module_.quiet; });
    }
    return HttpReply{200, stateLocked()};
  }
  if (req.method == "GET" && req.path == "/api/v2/schema") {
    if (module_.schemaVersion == 0) return Json(404, {{"error", "not found"}});
    return Json(200, {{"version", module_.schemaVersion},
                      {"brightness_min", 0},
                      {"brightness_max", 4096},
                      {"calibration_cancellable", true},
                      {"queries", base::Json::array()},
                      {"fields", base::Json::array()}});
  }
  if (req.method == "POST" && req.path == "/api/panel") return panelAction(req);
  if (req.method == "POST" && req.path == "/api/v2/module") return moduleCall(req);
  return Json(404, {{"error", "not found"}});
}

// With mu_ held.
HttpReply WifiModule::panelAction(const HttpRequest& req) {
  if (req.header("X-KR4-Token") != module_.token) return Json(403, {{"ok", false}, {"error", "invalid token"}});
  base::Json body = base::ParseOrDiscarded(req.body);
  if (!body.is_object() || !body.contains("action") || !body["action"].is_string()) {
    return Json(400, {{"ok", false}, {"error", "bad request"}});
  }
  const std::string action = body["action"].get<std::string>();
  auto number = [&](const char* key) {
    return body.contains(key) && body[key].is_number_integer() ? body[key].get<int>() : 0;
  };
  std::vector<std::string> commands;
  if (action == "open") {
    commands = {"STRG0", "SMOV"};
  } else if (action == "close") {
    commands = {"STRG270", "SMOV"};
  } else if (action == "stop") {
    commands = {"STOP"};
  } else if (action == "off") {
    commands = {"SLON0"};
  } else if (action == "on") {
    const bool confirm = body.value("confirm_close", false);
    if (confirm && panel_.position != 270) commands = {"STRG270", "SMOV"};
    commands.push_back("SLBR" + std::to_string(number("brightness")));
    commands.push_back("SLON1");
  } else if (action == "brightness") {
    commands = {"SLBR" + std::to_string(number("value"))};
  } else if (action == "heater") {
    commands = {"SHTM" + std::to_string(number("value"))};
  } else {
    return Json(400, {{"ok", false}, {"error", "unknown action " + action}});
  }
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : commands) {
    auto reply = Respond(panel_, c, now);
    if (!reply || *reply != "(OK)") return Json(200, {{"ok", false}, {"error", "the panel refused " + action}});
  }
  return Json(200, {{"ok", true}});
}

// With mu_ held. The module's own operations, answered by the same
// simulated module that sits behind the panel's mailbox; what the module
// knows of itself is kept in step with its HTTP state.
HttpReply WifiModule::moduleCall(const HttpRequest& req) {
  if (req.header("X-KR4-Token") != module_.token) return Json(403, {{"ok", false}, {"error", "invalid token"}});
  ModuleCalls& calls = panel_.mailbox.module;
  calls.identity = module_.identity;
  calls.version = module_.version;
  calls.bootId = module_.bootId;
  std::string answer = calls.Handle(req.body);
  if (calls.bootId != module_.bootId) {  // "module.restart"
    module_.bootId = calls.bootId;
    module_.token = "t-" + std::to_string(module_.bootId);
  }
  const base::Json& settings = calls.settings;
  if (settings.contains("name") && settings["name"].is_string()) module_.name = settings["name"];
  if (settings.contains("hostname") && settings["hostname"].is_string()) module_.hostname = settings["hostname"];
  // A refusal goes out with an error status, as the module's other routes do.
  const base::Json j = base::ParseOrDiscarded(answer);
  const bool refused = j.is_object() && j.contains("ok") && j["ok"] == false;
  return HttpReply{refused ? 400 : 200, std::move(answer)};
}

}  // namespace sim
