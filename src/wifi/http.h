// One HTTP exchange with a Wi-Fi module over libcurl, internal to the
// component.
//
// Module traffic goes only to the module's own address: no proxy (whatever
// the environment says), no redirects followed, plain HTTP only. The request
// ends at once when its context is cancelled, and at its deadline or its own
// time limit, both measured on the context's clock.
//
// Threads: any thread; each exchange has its own handles and shares nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace wifi::http {

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::string userAgent;
  // Extra headers in order, as name and value; a later one with the same
  // name (any case) replaces an earlier one. An empty value is sent empty.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;  // POST only
  std::size_t limit = 0;  // answer bytes kept; the rest is not read
  std::optional<base::Context::Duration> timeout;  // the whole exchange
};

struct Answer {
  int code = 0;
  std::string body;                  // at most `limit` bytes
  std::optional<base::Error> readError;  // the body stopped short
};

// A POST that failed after its whole request went out, with no answer: the
// peer may have acted on it. Its text and cause are the failure's.
class SentError : public base::ErrorNode {
 public:
  explicit SentError(const base::Error& failure) : base::ErrorNode(failure.text(), failure.node()) {}
};

// The error is a transport failure: no answer arrived (a SentError when a
// POST had gone out whole). Its text is the
// failure's; a cancelled or expired context is its cause.
base::Result<Answer> Perform(const base::Context& ctx, const Request& req);

}  // namespace wifi::http
