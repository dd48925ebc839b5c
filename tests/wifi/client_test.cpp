/*
 * Tests the Wi-Fi module's HTTP client against a simulated module, and one raw HTTP exchange
 * against a loopback socket that keeps the request's bytes. Each test sets up the fixture's
 * simulated module, a manual clock, a background context on that clock and a client aimed at the
 * module's host. It then scripts the module's replies and checks the client's results, error texts
 * and the requests the module received. A state read caches the module's token, and later posts
 * send it. A 403 makes the client read the state again and send the post once more. Time limits
 * follow the manual clock, so the tests move time by hand.
 */
#include "wifi/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "sim/wifi_module.h"
#include "wifi/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The user agent the client is built with; tests check that each request carries it unchanged.
constexpr const char* kUA = "VJK-KR4-ControlPanel/2.0.0";

// Members are built in declaration order, so the module exists before `client` and `h` ask for its
// host, and the clock exists before the context that reads it.
class ClientTest : public ::testing::Test {
 protected:
  sim::WifiModule module;
  base::ManualClock clock;
  base::Context ctx = base::Context::Background(clock);
  wifi::Client client{module.host(), kUA};
  std::string h = module.host();

  // Method and path of every request the module received, in arrival order, so tests can assert
  // the exact sequence of calls.
  std::vector<std::string> Route() const {
    std::vector<std::string> out;
    for (const auto& r : module.Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// One GET followed by one POST proves the token from the first state read is reused rather than
// fetched again.
TEST_F(ClientTest, StateReadsTheModuleAndCachesItsToken) {
  auto s = client.State(ctx);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Product, "vjk-kr4-wifi");
  EXPECT_EQ(s->Panel.Serial, "KR4-000123");
  EXPECT_EQ(s->Panel.Temperature, 21.5);
  auto req = module.Requests().at(0);
  EXPECT_EQ(req.header("User-Agent"), kUA);
  EXPECT_FALSE(req.has("X-KR4-Token"));
  // The cached token is what the next post sends.
  ASSERT_TRUE(client.Panel(ctx, "stop", base::Json::object()));
  EXPECT_EQ(Route(), (std::vector<std::string>{"GET /api/state", "POST /api/panel"}));
  EXPECT_EQ(module.Requests().at(1).header("X-KR4-Token"), "t-11");
}

// Both a foreign product name and a malformed state body are refused, each with the host in front
// of the message.
TEST_F(ClientTest, StateOfAnotherProductOrUnreadable) {
  module.Edit([](sim::Model&, sim::ModuleState& m) { m.product = "other"; });
  auto s = client.State(ctx);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), h + " is not a Orvenic KR4 WiFi controller");

  // A one-time reply in which the field holds a string where a number is expected; the error
  // quotes the value as sent.
  module.Script("GET", "/api/state", {200, R"({"panel":{"ownership_epoch":"7"}})"}, 1);
  s = client.State(ctx);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), h + R"(: unreadable state: invalid generation "7")");
}

TEST_F(ClientTest, GetReadsUpToTheLimitThenJudgesTheStatus) {
  // Padding before the closing brace: one byte more cuts it off.
  std::string state = module.StateText();
  // Inserts spaces before the final brace until the body is exactly kStateLimit bytes, e.g. a
  // 100-byte state with a 1000-byte limit gets 900 spaces. The next step adds one more, and the
  // read is cut off mid-object.
  state.insert(state.size() - 1, wifi::kStateLimit - state.size(), ' ');
  module.Script("GET", "/api/state", {200, state}, 1);
  EXPECT_TRUE(client.State(ctx));
  state.insert(state.size() - 1, " ");
  module.Script("GET", "/api/state", {200, state}, 1);
  auto over = client.State(ctx);
  ASSERT_FALSE(over);
  EXPECT_TRUE(Contains(over.error().text(), h + ": unreadable state: ")) << over.error().text();

  // The status decides the result even when the body is far over the limit, and the HTTPError text
  // holds only the code, not the body.
  module.Script("GET", "/api/state", {404, std::string(300000, 'x')}, 1);
  auto missing = client.State(ctx);
  ASSERT_FALSE(missing);
  const auto* http = base::As<wifi::HTTPError>(missing.error());
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->Code, 404);
  EXPECT_EQ(missing.error().text(), h + ": HTTP 404");
}

TEST_F(ClientTest, SchemaWithoutProtocolV2) {
  auto s = client.Schema(ctx);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Version, 2);
  // A 404, a body that is not JSON and a schema version 1 all count as the module lacking protocol
  // v2.
  for (sim::HttpReply r : {sim::HttpReply{404, "{}"}, sim::HttpReply{200, "<html>"}, sim::HttpReply{200, R"({"version":1})"}}) {
    module.Script("GET", "/api/v2/schema", r, 1);
    auto bad = client.Schema(ctx);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(base::Is(bad.error(), wifi::ErrNoProtocolV2)) << r.status << " " << r.body;
  }
  // A server error is a plain HTTP failure and must not be mistaken for a missing protocol.
  module.Script("GET", "/api/v2/schema", {500, "{}"}, 1);
  auto failed = client.Schema(ctx);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(base::Is(failed.error(), wifi::ErrNoProtocolV2));
  ASSERT_NE(base::As<wifi::HTTPError>(failed.error()), nullptr);
  EXPECT_EQ(base::As<wifi::HTTPError>(failed.error())->Code, 500);
}

TEST_F(ClientTest, PresetList) {
  module.Script("GET", "/api/v2/presets", {200, R"({"available":true,"revision":3,"entries":[{"slot":0,"value":5}]})"}, 1);
  auto p = client.PresetList(ctx);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Revision, 3u);
  // An object where a list belongs is reported with the member's name and both kinds.
  module.Script("GET", "/api/v2/presets", {200, R"({"entries":{}})"}, 1);
  p = client.PresetList(ctx);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), h + ": unreadable presets: entries: expected a list, found an object");
}

// A successful post returns the body verbatim, even if it is not JSON. An "error" member wins over
// the status, and `"ok":false` without one falls back to the status text.
TEST_F(ClientTest, PostJudgesTheAnswer) {
  struct {
    int status;
    const char* body;
    std::string error;  // empty: success
  } cases[] = {
      {200, "not json", ""},
      {200, "{}", ""},
      {200, R"({"ok":true})", ""},
      {204, "", ""},
      {200, R"({"ok":false})", h + ": HTTP 200"},
      {200, R"({"ok":false,"error":"x"})", "x"},
      {500, R"({"ok":true})", h + ": HTTP 500"},
      {500, R"({"error":"boom"})", "boom"},
      {502, "gateway", h + ": HTTP 502"},
  };
  for (const auto& c : cases) {
    module.Script("POST", "/api/v2/module", {c.status, c.body}, 1);
    // The body is checked after the loop; members keep the order they are given here.
    auto r = client.Post(ctx, "/api/v2/module", {{"operation", "state.read"}, {"args", base::Json::object()}});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.status << " " << c.body << ": " << r.error().text();
      EXPECT_EQ(*r, c.body);
    } else {
      ASSERT_FALSE(r) << c.status << " " << c.body;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  auto last = module.Requests().back();
  EXPECT_EQ(last.header("Content-Type"), "application/json");
  EXPECT_EQ(last.body, R"({"operation":"state.read","args":{}})");
}

// Restarting the module invalidates the cached token. The first post gets a 403, and the client
// reads the state and posts once more with the new token t-12.
TEST_F(ClientTest, A403IsSentOnceMoreAfterAFreshStateRead) {
  ASSERT_TRUE(client.State(ctx));
  module.RestartModule();  // the cached token is stale now
  ASSERT_TRUE(client.Panel(ctx, "open", base::Json::object()));
  EXPECT_EQ(Route(), (std::vector<std::string>{"GET /api/state", "POST /api/panel", "GET /api/state", "POST /api/panel"}));
  EXPECT_EQ(module.Requests().back().header("X-KR4-Token"), "t-12");

  // A second 403 is judged like any answer.
  module.Script("POST", "/api/panel", {403, R"({"ok":false,"error":"locked"})"}, 2);
  auto r = client.Panel(ctx, "open", base::Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "locked");
  // With no error member in the body, the second 403 is reported by its status.
  module.Script("POST", "/api/panel", {403, ""}, 2);
  r = client.Panel(ctx, "open", base::Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), h + ": HTTP 403");
}

// An empty token is never kept, so each panel action is preceded by a fresh state read.
TEST_F(ClientTest, AnEmptyTokenIsSentEmptyAndReadAgainEveryTime) {
  module.Edit([](sim::Model&, sim::ModuleState& m) { m.token = ""; });
  ASSERT_TRUE(client.Panel(ctx, "stop", base::Json::object()));
  ASSERT_TRUE(client.Panel(ctx, "stop", base::Json::object()));
  EXPECT_EQ(Route(), (std::vector<std::string>{"GET /api/state", "POST /api/panel", "GET /api/state", "POST /api/panel"}));
}

// One connection on loopback, answered with a fixed reply; keeps the
// request's bytes as they came.
class RawServer {
 public:
  // The port is left zero so the system picks a free one, and getsockname reads it back for url().
  RawServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("no loopback socket");
    }
    port_ = ntohs(a.sin_port);
    // Reads only until the blank line ending the headers, then answers with a fixed two-byte JSON
    // body and closes.
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request_.append(buf, static_cast<std::size_t>(n));
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)!write(c, reply.data(), reply.size());
      close(c);
    });
  }
  // Shutting the listening socket down makes a still-waiting accept return, so the join cannot
  // hang when no client connected.
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/panel"; }
  // Joins first so request_ is complete before it is read. The placeholder thread gives the
  // destructor something joinable.
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

// A limit of 10 bytes is enough for the two-byte reply; the test checks an empty header value goes
// out with nothing after the colon and no Expect header is sent.
TEST(HttpExchange, AnEmptyHeaderValueIsSentEmpty) {
  RawServer server;
  wifi::http::Request req{.method = "POST",
                          .url = server.url(),
                          .userAgent = kUA,
                          .headers = {{"Content-Type", "application/json"}, {"X-KR4-Token", ""}},
                          .body = "{}",
                          .limit = 10,
                          .timeout = 4s};
  auto r = wifi::http::Perform(base::Context::Background(), req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "{}");
  std::string sent = server.request();
  EXPECT_NE(sent.find("\r\nX-KR4-Token:\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Expect:"), std::string::npos) << sent;
}

// Extra members follow the action, and an extra "action" member replaces the action argument.
TEST_F(ClientTest, PanelMergesTheExtraMembers) {
  ASSERT_TRUE(client.Panel(ctx, "on", {{"brightness", 2048}, {"confirm_close", false}}));
  EXPECT_EQ(module.Requests().back().body, R"({"action":"on","brightness":2048,"confirm_close":false})");
  module.Script("POST", "/api/panel", {200, "{}"}, 1);
  ASSERT_TRUE(client.Panel(ctx, "on", {{"action", "off"}}));
  EXPECT_EQ(module.Requests().back().body, R"({"action":"off"})");
}

// The held reply never comes. At 3900 ms on the manual clock the call is still waiting, and the
// last 100 ms reach the 4 s limit.
TEST_F(ClientTest, AStalledAnswerEndsAtTheTimeLimit) {
  module.Script("GET", "/api/state", {.hold = true});
  auto pending = std::async(std::launch::async, [&] { return client.State(ctx); });
  ASSERT_TRUE(module.WaitFor("GET", "/api/state", 1));
  clock.Advance(3900ms);
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  clock.Advance(100ms);
  ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded));
  EXPECT_EQ(r.error().text(), "cannot reach " + h + ": no answer within 4s: deadline exceeded");
}

// Cancelling must end the call within 200 ms of real time, with no clock movement needed.
TEST_F(ClientTest, CancellingEndsARequestAtOnce) {
  module.Script("POST", "/api/panel", {.hold = true});
  auto cancellable = ctx.WithCancel();
  auto pending = std::async(std::launch::async, [&] { return client.Panel(cancellable, "open", base::Json::object()); });
  ASSERT_TRUE(module.WaitFor("POST", "/api/panel", 1));
  auto start = std::chrono::steady_clock::now();
  cancellable.Cancel();
  ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrContextCancelled));
  EXPECT_EQ(r.error().text(), "cannot reach " + h + ": cancelled");
}

// The module is built and destroyed inside the block, so its address no longer answers.
TEST_F(ClientTest, UnreachableModule) {
  std::string gone;
  {
    sim::WifiModule other;
    gone = other.host();
  }
  wifi::Client c(gone, kUA);
  auto r = c.State(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Contains(r.error().text(), "cannot reach " + gone + ": ")) << r.error().text();
}

// Every proxy variable points at a second simulated module. The direct request must reach the real
// module and the proxy must see nothing.
TEST_F(ClientTest, AProxyFromTheEnvironmentIsNotUsed) {
  sim::WifiModule proxy;
  const std::string url = "http://" + proxy.host();
  for (const char* var : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) setenv(var, url.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  auto r = client.State(ctx);
  // The variables are removed before any assertion can stop the test, so they never leak into
  // later tests.
  for (const char* var : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(var);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(module.Count("GET", "/api/state"), 1);
  EXPECT_TRUE(proxy.Requests().empty());
}

// Both redirects come back as HTTP errors, and the target named in Location receives no request.
TEST_F(ClientTest, ARedirectIsNotFollowed) {
  sim::WifiModule elsewhere;
  module.Script("GET", "/api/state", {302, "", {{"Location", "http://" + elsewhere.host() + "/api/state"}}});
  module.Script("POST", "/api/panel", {307, "", {{"Location", "http://" + elsewhere.host() + "/api/panel"}}});
  auto r = client.State(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), h + ": HTTP 302");
  // Removing the scripted reply lets the state read succeed, so the panel post has a token and
  // meets its own 307.
  module.Clear("GET", "/api/state");
  ASSERT_TRUE(client.State(ctx));
  auto p = client.Panel(ctx, "open", base::Json::object());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), h + ": HTTP 307");
  EXPECT_TRUE(elsewhere.Requests().empty());
}

// An address holding user information is refused for both calls with the same message, before any
// request is made.
TEST_F(ClientTest, AnAddressThatIsNoHostIsRefusedBeforeAnyRequest) {
  wifi::Client bad("x@" + h, kUA);
  auto s = bad.State(ctx);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "\"x@" + h + "\" is not a WiFi module address (a host name or IPv4 address with an optional port)");
  auto p = bad.Panel(ctx, "open", base::Json::object());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), s.error().text());
  EXPECT_TRUE(module.Requests().empty());
}

// The held upload stays pending after 60 s on the manual clock, so PostRaw sets no time limit of
// its own. Only Release lets it finish.
TEST_F(ClientTest, RawPostReadsTheStateFirstAndHasNoTimeLimitOfItsOwn) {
  module.Script("POST", "/api/update", {.status = 200, .body = R"({"ok":true})", .hold = true}, 1);
  auto pending = std::async(std::launch::async, [&] {
    // The length is passed explicitly because the literal begins with a NUL byte and would
    // otherwise yield an empty string.
    return client.PostRaw(ctx, "/api/update", std::string("\x00\x01rawdata", 9),
                          {{"X-KR4-Format", "components-v2"}, {"content-type", "application/x-test"}});
  });
  ASSERT_TRUE(module.WaitFor("POST", "/api/update", 1));
  clock.Advance(60s);
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  module.Release();
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Route(), (std::vector<std::string>{"GET /api/state", "POST /api/update"}));
  auto up = module.Requests().back();
  EXPECT_EQ(up.body, std::string("\x00\x01rawdata", 9));
  EXPECT_EQ(up.header("Content-Type"), "application/x-test");
  EXPECT_EQ(up.header("X-KR4-Format"), "components-v2");
  EXPECT_EQ(up.header("X-KR4-Token"), "t-11");
  EXPECT_FALSE(up.has("Expect"));

  // A handler that refuses only the body "x" shows that a 400 reply's error member becomes the
  // error text.
  module.Route("POST", "/api/update", [](const sim::HttpRequest& req, sim::Model&, sim::ModuleState&) {
    return req.body == "x" ? sim::HttpReply{400, R"({"error":"bad image"})"} : sim::HttpReply{200, "{}"};
  });
  auto refused = client.PostRaw(ctx, "/api/update", "x", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "bad image");
}

}  // namespace
