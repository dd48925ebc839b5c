/*
 * Talks HTTP to one Wi-Fi module: it normalizes and checks host text, sends GETs and JSON posts
 * through http::Perform, and turns the answers into results or errors. Each request rebuilds its
 * URL from host_ and checks it first. JSON posts carry the token that State stores under mu_. With
 * no token held, a state read comes first, and a 403 on the first try brings one state read and
 * one resend. A 2xx post answer is judged by its optional "ok" and "error" members, and refusals
 * become errors through Refusal.
 */
#include "wifi/client.h"

#include <charconv>

#include "base/format.h"
#include "base/text.h"
#include "wifi/http.h"

namespace wifi {
namespace {

// Only ASCII letters, digits, '.', '-' and '_' pass, so a colon, bracket or blank in the name
// fails CheckHost.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The module's {"ok", "error"} answer to a post, when it reads as one.
struct Verdict {
  bool decoded = false;
  std::optional<bool> ok;
  std::string error;
};

Verdict Judge(const std::string& body) {
  Verdict v;
  base::Json j = base::ParseOrDiscarded(body);
  // A null parse counts as decoded with neither member, so Post accepts such a 2xx body.
  if (j.is_null()) {
    v.decoded = true;
    return v;
  }
  if (!j.is_object()) return v;
  const base::Json* ok = base::FindCI(j, "ok");
  const base::Json* err = base::FindCI(j, "error");
  if (ok != nullptr && !ok->is_null()) {
    if (!ok->is_boolean()) return v;
    v.ok = ok->get<bool>();
  }
  if (err != nullptr && !err->is_null()) {
    // A non-string "error" discards the whole verdict, including an "ok" already read: a 200 with
    // {"ok":false,"error":3} counts as success in Post.
    if (!err->is_string()) return Verdict{};
    v.error = err->get<std::string>();
  }
  v.decoded = true;
  return v;
}

}  // namespace

HTTPError::HTTPError(std::string host, int code)
    : base::ErrorNode(base::Sprintf("%s: HTTP %d", host, code)), Host(std::move(host)), Code(code) {}

base::Error HTTPError::Make(const std::string& host, int code) { return base::Error::Make<HTTPError>(host, code); }

std::string NormalizeHost(std::string_view host) {
  std::string_view h = base::text::TrimSpace(host);
  if (h.starts_with("http://")) h.remove_prefix(7);
  if (h.starts_with("https://")) h.remove_prefix(8);
  if (auto slash = h.find('/'); slash != std::string_view::npos) h = h.substr(0, slash);
  return base::text::ToLower(h);
}

base::Status CheckHost(std::string_view host) {
  auto bad = [&] {
    return base::Errorf("%q is not a WiFi module address (a host name or IPv4 address with an optional port)",
                        host);
  };
  std::string_view name = host, port;
  if (auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Ports are 1 to 65535 in digits only: "080" passes as 80, while an empty port, "0", "65536",
    // "+80" or a second colon as in "a:1:2" fail.
    if (port.empty() || port.size() > 5 || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
      return bad();
    }
  }
  // Only emptiness, the first character and the allowed characters are checked, so a bracketed
  // address such as "[::1]" fails.
  if (name.empty() || name.front() == '.' || name.front() == '-') return bad();
  for (char c : name) {
    if (!IsHostChar(c)) return bad();
  }
  return base::Ok();
}

Client::Client(std::string host, std::string userAgent) : host_(std::move(host)), ua_(std::move(userAgent)) {}

std::shared_ptr<Client> NewClient(std::string host, std::string userAgent) {
  return std::make_shared<Client>(std::move(host), std::move(userAgent));
}

// Returns a copy taken under mu_, so no request holds the lock while it runs.
std::string Client::token() const {
  std::lock_guard lock(mu_);
  return token_;
}

base::Result<std::string> Client::url(const std::string& path) const {
  if (auto ok = CheckHost(host_); !ok) return ok.error();
  return "http://" + host_ + path;
}

base::Result<std::string> Client::get(const base::Context& ctx, const std::string& path, std::size_t limit) {
  auto u = url(path);
  if (!u) return u.error();
  http::Request req{.method = "GET", .url = *u, .userAgent = ua_, .limit = limit, .timeout = kRequestTimeout};
  auto r = http::Perform(ctx, req);
  // A transport failure is wrapped as "cannot reach" and a read error passes as it came. Any
  // status but 200 becomes an HTTPError, and a 200 body goes through RewriteNaN.
  if (!r) return base::Errorf("cannot reach %s: %w", host_, r.error());
  if (r->readError) return *r->readError;
  if (r->code != 200) return HTTPError::Make(host_, r->code);
  return RewriteNaN(r->body);
}

base::Result<wifi::State> Client::State(const base::Context& ctx) {
  auto body = get(ctx, "/api/state", kStateLimit);
  if (!body) return body.error();
  auto s = DecodeState(*body);
  if (!s) return base::Errorf("%s: unreadable state: %w", host_, s.error());
  // The token is stored only after the product check, so another product's answer leaves the
  // previous token in place.
  if (s->Product != "vjk-kr4-wifi") return base::Errorf("%s is not a Orvenic KR4 WiFi controller", host_);
  {
    std::lock_guard lock(mu_);
    token_ = s->Token;
  }
  return s;
}

base::Result<wifi::Schema> Client::Schema(const base::Context& ctx) {
  auto body = get(ctx, "/api/v2/schema", kSchemaLimit);
  if (!body) {
    const auto* h = base::As<HTTPError>(body.error());
    // A 404, an undecodable schema or a version other than 2 all mean ErrNoProtocolV2; other
    // errors pass through unchanged.
    if (h != nullptr && h->Code == 404) return ErrNoProtocolV2;
    return body.error();
  }
  auto s = DecodeSchema(*body);
  if (!s || s->Version != 2) return ErrNoProtocolV2;
  return s;
}

base::Result<Presets> Client::PresetList(const base::Context& ctx) {
  auto body = get(ctx, "/api/v2/presets", kPresetsLimit);
  if (!body) return body.error();
  auto p = DecodePresets(*body);
  if (!p) return base::Errorf("%s: unreadable presets: %w", host_, p.error());
  return p;
}

base::Result<std::string> Client::Post(const base::Context& ctx, const std::string& path, const base::Json& body) {
  auto r = PostAnswer(ctx, path, body, kRequestTimeout);
  if (!r) return r.error();
  if (r->code >= 200 && r->code <= 299) {
    Verdict v = Judge(r->body);
    // Only a verdict with "ok": false refuses a 2xx answer; an undecoded body or a missing "ok"
    // returns the body.
    if (!v.decoded || !v.ok || *v.ok) return std::move(r->body);
  }
  return Refusal(*r);
}

base::Result<Client::Answer> Client::PostAnswer(const base::Context& ctx, const std::string& path,
                                                const base::Json& body, std::chrono::nanoseconds timeout) {
  auto u = url(path);
  if (!u) return u.error();
  const std::string json = base::Dump(body);
  // The body is serialized once, so a resend posts the same bytes. Attempt 2 always reads the
  // state for a fresh token, and its answer is returned even when it is another 403.
  for (int attempt = 1;; ++attempt) {
    if (attempt == 2 || token().empty()) {
      auto s = State(ctx);
      if (!s) return s.error();
    }
    http::Request req{.method = "POST",
                      .url = *u,
                      .userAgent = ua_,
                      .headers = {{"Content-Type", "application/json"}, {"X-KR4-Token", token()}},
                      .body = json,
                      .limit = kPostLimit,
                      .timeout = timeout};
    auto r = http::Perform(ctx, req);
    if (!r) return base::Errorf("cannot reach %s: %w", host_, r.error());
    if (r->code == 403 && attempt == 1) continue;
    return Answer{r->code, std::move(r->body)};
  }
}

base::Error Client::Refusal(const Answer& a) const {
  Verdict v = Judge(a.body);
  // For example, 200 {"ok":false} with no "error" gives "<host>: HTTP 200".
  if (v.decoded && !v.error.empty()) return base::Error(v.error);
  return base::Errorf("%s: HTTP %d", host_, a.code);
}

base::Status Client::Panel(const base::Context& ctx, const std::string& action, const base::Json& extra) {
  base::Json body{{"action", action}};
  if (extra.is_object()) {
    // Members are assigned after "action", so an "action" member in `extra` replaces it; a
    // non-object `extra` adds nothing.
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  }
  auto r = Post(ctx, "/api/panel", body);
  if (!r) return r.error();
  return base::Ok();
}

base::Result<std::string> Client::PostRaw(const base::Context& ctx, const std::string& path, std::string_view data,
                                          const std::vector<std::pair<std::string, std::string>>& headers) {
  auto u = url(path);
  if (!u) return u.error();
  // Always reads the state first for a fresh token. There is no resend on 403 and no request
  // timeout, only the context.
  auto s = State(ctx);
  if (!s) return s.error();
  http::Request req{.method = "POST",
                    .url = *u,
                    .userAgent = ua_,
                    .headers = {{"Content-Type", "application/octet-stream"}, {"X-KR4-Token", token()}},
                    .body = data,
                    .limit = kPostLimit};
  req.headers.insert(req.headers.end(), headers.begin(), headers.end());
  auto r = http::Perform(ctx, req);
  if (!r) {
    return base::Errorf(
        "the update request to %s failed: %w — the result is unknown; reconnect and check both versions", host_,
        r.error());
  }
  // Any 2xx answer returns its body without a verdict check.
  if (r->code >= 200 && r->code <= 299) return r->body;
  return Refusal(Answer{r->code, std::move(r->body)});
}

}  // namespace wifi
