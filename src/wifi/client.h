// The program's HTTP client of one Wi-Fi module: its state, schema and
// preset record, panel actions and other JSON posts with the module's
// session token, and raw uploads.
//
// The client keeps only the session token of the last state read; it
// neither polls nor retries, except that a JSON post refused with 403 is
// sent once more after a fresh state read. Every request carries a context
// whose end stops it at once; each request but the raw upload is also
// limited to kRequestTimeout. Module traffic never uses a proxy and never
// follows a redirect, so the token goes only to the module's own address.
//
// Threads: shared by every thread that talks to the module. Lock order:
// mu_ alone, held only to read or write the token, never during a request.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "wifi/state.h"

namespace wifi {

// The module runs development firmware without the v2 protocol.
inline const base::Error ErrNoProtocolV2{
    "the WiFi module runs development firmware without protocol v2 — update the module (USB repair) first"};

// A GET answered with a status other than 200; text "<host>: HTTP <code>".
class HTTPError : public base::ErrorNode {
 public:
  HTTPError(std::string host, int code);
  std::string Host;
  int Code;
  static base::Error Make(const std::string& host, int code);
};

// The answer limits of the module's endpoints.
inline constexpr std::size_t kStateLimit = 262144;
inline constexpr std::size_t kSchemaLimit = 65536;
inline constexpr std::size_t kPresetsLimit = 16384;
inline constexpr std::size_t kPostLimit = 65536;

// Surrounding blanks, then one leading "http://", then one leading
// "https://" (exact case) removed; cut at the first "/"; lower case.
std::string NormalizeHost(std::string_view host);

// Whether `host` can go into a URL: a host name or IPv4 address, with an
// optional port. Anything else gives an error naming it.
base::Status CheckHost(std::string_view host);

class Client {
 public:
  static constexpr auto kRequestTimeout = std::chrono::seconds(4);

  Client(std::string host, std::string userAgent);

  const std::string& Host() const { return host_; }

  base::Result<wifi::State> State(const base::Context& ctx);
  base::Result<wifi::Schema> Schema(const base::Context& ctx);
  base::Result<Presets> PresetList(const base::Context& ctx);
  // A JSON object posted with the token; the raw answer on success.
  base::Result<std::string> Post(const base::Context& ctx, const std::string& path, const base::Json& body);
  // {"action": action} with `extra`'s members, posted to "/api/panel".
  base::Status Panel(const base::Context& ctx, const std::string& action, const base::Json& extra);
  // --- module calls ---
  // The status and body of a JSON post, as the module sent them.
  struct Answer {
    int code = 0;
    std::string body;
  };
  // Posts like Post (the token, one resend after a 403) within `timeout` in
  // place of the request time limit, and answers whatever status came back:
  // the caller judges the answer.
  base::Result<Answer> PostAnswer(const base::Context& ctx, const std::string& path, const base::Json& body,
                                  std::chrono::nanoseconds timeout);
  // The error of a post answered outside 200 to 299: the module's "error"
  // text, else "<host>: HTTP <code>".
  base::Error Refusal(const Answer& a) const;

  // Raw bytes after a fresh state read; limited only by the context.
  base::Result<std::string> PostRaw(const base::Context& ctx, const std::string& path, std::string_view data,
                                    const std::vector<std::pair<std::string, std::string>>& headers);
  // The shared GET: the body up to `limit`, then the status check.
  base::Result<std::string> get(const base::Context& ctx, const std::string& path, std::size_t limit);

 private:
  std::string token() const;
  base::Result<std::string> url(const std::string& path) const;

  std::string host_;
  std::string ua_;
  mutable std::mutex mu_;
  std::string token_;  // guarded by mu_
};

// A client for `host` with the request time limit; every holder in this
// component builds its client this way.
std::shared_ptr<Client> NewClient(std::string host, std::string userAgent);

}  // namespace wifi
