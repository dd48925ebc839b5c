/*
 * Runs one HTTP exchange through a libcurl easy handle driven by a multi handle. Driving it this
 * way lets the loop check the context every kPollSliceMs, and lets a cancel wake the poll at once.
 * The answer body is capped by a Sink, and the extra headers are merged by name before sending.
 * Once the loop ends, Perform collects curl's completion code, the status code and whether a POST
 * went out whole. It then returns either a plain answer, an answer carrying readError, a SentError
 * or a plain error.
 */
#include "wifi/http.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/text.h"

namespace wifi::http {
namespace {

// How often a waiting exchange looks at its clock; a cancel wakes it at once.
constexpr int kPollSliceMs = 20;

void GlobalInit() {
  static std::once_flag once;
  // curl_global_init runs once per process, before the first handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  std::size_t limit;
  bool overflow = false;
};

// Keeps at most limit bytes. For example, with a limit of 10, 8 bytes held and a chunk of 5, it
// appends 2, sets overflow and returns 2. curl then aborts with CURLE_WRITE_ERROR, which Perform
// does not treat as a failure when overflow is set.
std::size_t Write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * n;
  std::size_t room = sink->limit - sink->body->size();
  if (len <= room) {
    sink->body->append(data, len);
    return len;
  }
  sink->body->append(data, room);
  sink->overflow = true;
  return room;  // short count: the transfer stops here
}

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() { curl_easy_cleanup(h); }
};
struct Multi {
  CURLM* h = curl_multi_init();
  ~Multi() { curl_multi_cleanup(h); }
};
struct Headers {
  curl_slist* list = nullptr;
  ~Headers() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// The headers to send: later names replace earlier ones, an empty value is
// written "Name;" (curl drops "Name:" with nothing after it).
void BuildHeaders(const Request& req, Headers& out) {
  std::vector<std::pair<std::string, std::string>> merged;
  for (const auto& [name, value] : req.headers) {
    bool replaced = false;
    for (auto& m : merged) {
      if (base::text::EqualFold(m.first, name)) {
        m.second = value;
        replaced = true;
      }
    }
    if (!replaced) merged.emplace_back(name, value);
  }
  for (const auto& [name, value] : merged) out.add(value.empty() ? name + ";" : name + ": " + value);
  if (req.method == "POST") out.add("Expect:");  // no 100-continue round trip
}

}  // namespace

base::Result<Answer> Perform(const base::Context& parent, const Request& req) {
  GlobalInit();
  // The exchange's own time limit lives on a child context, so it never ends the parent. Perform
  // later tells the two apart through parent.Err().
  base::Context ctx = req.timeout ? parent.WithTimeout(*req.timeout) : parent.WithCancel();
  Easy easy;
  Multi multi;
  if (easy.h == nullptr || multi.h == nullptr) return base::Error("cannot start an HTTP request");

  Answer answer;
  Sink sink{&answer.body, req.limit};
  Headers headers;
  BuildHeaders(req, headers);
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* e = easy.h;
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // never a proxy, also not one from the environment
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, req.userAgent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // curl does not copy the body here, so req.body must stay valid until Perform returns. It
    // does, since Perform is synchronous.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  curl_multi_add_handle(multi.h, e);
  CURLM* m = multi.h;
  std::optional<base::Error> ended;
  {
    // A cancel wakes curl_multi_poll at once instead of after the poll slice; the loop then sees
    // ctx.Err() and stops.
    base::Context::Watch wake = ctx.OnCancel([m] { curl_multi_wakeup(m); });
    int running = 1;
    while (true) {
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      if (running == 0) break;
      if ((ended = ctx.Err())) break;
      curl_multi_poll(m, nullptr, 0, kPollSliceMs, nullptr);
    }
  }

  CURLcode rc = CURLE_OK;
  bool finished = false;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
      rc = msg->data.result;
      finished = true;
    }
  }
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  long headerBytes = 0;
  curl_off_t bodyBytes = 0;
  curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &headerBytes);
  curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &bodyBytes);
  // A POST counts as sent only when request headers went out and the uploaded byte count equals
  // the whole body.
  const bool sent = req.method == "POST" && headerBytes > 0 && bodyBytes == static_cast<curl_off_t>(req.body.size());
  curl_multi_remove_handle(m, e);
  answer.code = static_cast<int>(code);

  std::optional<base::Error> failure;
  if (ended) {
    // A cancelled or expired parent gives its own error. Otherwise the child's timeout ended the
    // exchange.
    if (auto cause = parent.Err()) {
      failure = *cause;
    } else {  // only this exchange's own time limit passed
      failure = base::Errorf("no answer within %v: %w", *req.timeout, base::ErrDeadlineExceeded);
    }
  } else if (!finished) {
    failure = base::Error("the HTTP request stopped");
  } else if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.overflow)) {
    failure = base::Error(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  if (!failure) return answer;
  // With no status code there is no answer, so a failure becomes an error, marked SentError if the
  // POST went out whole. With a status code, the answer is returned with the failure as readError.
  if (answer.code == 0) return sent ? base::Error::Make<SentError>(*failure) : *failure;
  answer.readError = failure;
  return answer;
}

}  // namespace wifi::http
