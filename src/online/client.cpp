/*
 * Fetches release information and files from the update repository over HTTPS only. get runs each
 * request on its own libcurl easy handle inside a multi handle, polling every 50 ms so that
 * cancellation, the overall deadline and the header deadline can end it. libcurl does not follow
 * redirects; they come back here, pass checkRedirect and are retried as new requests.
 * signedManifest verifies the manifest's signature before decoding it, and Check, Desktop and
 * Download build on it and on Resolve, which keeps file locations under Base.
 */
#include "online/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "online/address.h"
#include "sysbundle/signature.h"

namespace online {

namespace {

constexpr std::int64_t kCatalogLimit = 16384;
constexpr int kMaxRequests = 5;  // the first request and at most 4 redirects
constexpr long kReadSize = 32768;
constexpr long kPollMillis = 50;

// What a request ran into besides the transport's own failures.
const base::Error errTooLarge{"body larger than its limit"};

// One transfer of one address.
struct Transfer {
  CURL* easy = nullptr;
  std::int64_t limit = 0;
  bool checkDeclared = false;
  const Progress* progress = nullptr;

  // The request went out (the connection and its handshake are done): the
  // header limit runs from here to the end of the final header block.
  std::optional<std::chrono::steady_clock::time_point> sent;
  bool headerDone = false;  // the final answer's header block is complete
  bool started = false;     // a 200 header is complete: the body is ours
  bool discarded = false;   // a body of another status was cut off
  bool tooLarge = false;
  std::int64_t declared = -1;
  bool declaredTooLarge = false;
  long status = 0;
  std::string data;
};

// libcurl calls this once per header line. Only the empty line that ends a block matters, because
// by then the status of that block is known.
std::size_t onHeader(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string_view line(ptr, len);
  if (line != "\r\n" && line != "\n") return len;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return len;  // an interim answer; the real one follows
  t->headerDone = true;
  t->status = status;
  // A final answer other than 200 keeps its status for the redirect and error paths; onBody later
  // refuses its body.
  if (status != 200) return len;
  curl_off_t cl = -1;
  if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0) t->declared = cl;
  t->started = true;
  if (t->checkDeclared && t->declared > t->limit) {
    t->declaredTooLarge = true;
    // Returning fewer bytes than were given makes libcurl abort the transfer, so an oversized file
    // is refused before any of its body is read.
    return 0;
  }
  return len;
}

int onRequest(void* user, char*, char*, int, int) {
  // Called once the connection is set up, just before the request goes out. Each redirect gets a
  // new Transfer, so each request times its own header wait.
  static_cast<Transfer*>(user)->sent = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

std::size_t onBody(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (!t->started) {  // the body of an answer we do not use is not read
    // discarded lets get tell this deliberate write error apart from a real failure.
    t->discarded = true;
    return 0;
  }
  // Example: with a limit of 16384 and 16000 bytes held, a 500-byte chunk makes 16500 and ends the
  // transfer; nothing of that chunk is kept.
  if (static_cast<std::int64_t>(t->data.size() + len) > t->limit) {
    t->tooLarge = true;
    return 0;
  }
  t->data.append(ptr, len);
  if (t->progress != nullptr && *t->progress && len > 0) {
    (*t->progress)(static_cast<std::int64_t>(t->data.size()), t->declared);
  }
  return len;
}

// Drops "." segments of a relative path and escapes bytes that cannot
// travel as they are.
std::string tidyRelative(std::string_view rel) {
  std::string out;
  // Example: "fw/./kr4.bin" loses its "." segment and becomes "fw/kr4.bin"; a byte such as 0xC3
  // later becomes "%C3".
  for (std::string_view seg : base::text::Split(rel, '/')) {
    if (seg == ".") continue;
    if (!out.empty() || seg.empty()) out += '/';
    out += seg;
  }
  if (rel.ends_with("/.") || rel == ".") out += '/';
  // A slash added for an empty first segment is dropped when the input did not begin with one, so
  // the result stays relative.
  if (!out.empty() && out[0] == '/' && !rel.starts_with('/')) out.erase(0, 1);
  std::string escaped;
  for (unsigned char c : out) {
    if (c >= 0x80) {
      escaped += base::Sprintf("%%%02X", static_cast<unsigned>(c));
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

// The absolute address of a Location header's text, seen from `from`.
std::string locationTarget(const std::string& from, std::string_view loc) {
  auto base = ParseAddress(from);
  if (!base) return std::string(loc);
  auto target = ParseAddress(loc);
  if (!target) return std::string(loc);
  if (!target->scheme.empty()) return std::string(loc);
  std::string origin = base->scheme + "://" + base->host;
  if (loc.starts_with("//")) return base->scheme + ":" + std::string(loc);
  if (loc.starts_with('/')) return origin + std::string(loc);
  std::string dir = base->path.substr(0, base->path.rfind('/') + 1);
  return origin + dir + std::string(loc);
}

// True when a path byte cannot travel as it is and would be sent escaped:
// bytes of 0x80 and above and the few printable ones outside a path's set.
bool escapedInPath(unsigned char c) {
  return c >= 0x80 || std::string_view("\"<>^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

struct CurlDone {
  CURLcode rc = CURLE_OK;
  std::optional<base::Error> abort;  // our own end: a limit or the caller
  std::string location;              // the raw Location header
};

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What a request tells its caller besides the answer.
struct Client::Body {
  bool checkDeclared = false;  // refuse a declared length above the limit
  bool readFailed = false;     // the failure came while the body was read
};

base::Result<std::string> Client::get(const Context& ctx, const std::string& address, std::int64_t limit,
                                      const Progress& progress, Body* body) const {
  GlobalInit();
  const bool checkDeclared = body != nullptr && body->checkDeclared;
  const auto start = std::chrono::steady_clock::now();
  // Computed once, so the request limit covers every redirect of one call, not each request
  // separately.
  const auto requestEnd = start + HTTP.Request;
  std::string url = address;
  for (int requests = 1;; ++requests) {
    // Each request gets a fresh Transfer and easy handle, so no status, body or timing carries
    // over from a redirect.
    Transfer t;
    t.limit = limit;
    t.checkDeclared = checkDeclared;
    t.progress = &progress;
    CurlDone done;
    CURL* e = curl_easy_init();
    if (e == nullptr) return base::Errorf("cannot reach update repository: %w", base::Error("out of memory"));
    t.easy = e;
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Only https is allowed, and FOLLOWLOCATION is off, so every redirect comes back here to be
    // checked.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, UserAgent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(HTTP.Handshake.count()));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReadSize);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    // Peer and host name verification are on; CAFile, when set, names the certificate bundle to
    // trust.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!HTTP.CAFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, HTTP.CAFile.c_str());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onRequest);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);

    CURLM* m = curl_multi_init();
    curl_multi_add_handle(m, e);
    for (bool finished = false; !finished;) {
      int running = 0;
      curl_multi_perform(m, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done.rc = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      auto now = std::chrono::steady_clock::now();
      // The checks run in this order: the caller's cancellation, then the overall deadline, then
      // the header deadline. The header deadline counts only from the moment the request went out
      // until the final header block arrives.
      if (auto err = ctx.Err()) {
        done.abort = *err;
      } else if (now >= requestEnd) {
        done.abort = base::Errorf("request time limit of %v reached", HTTP.Request);
      } else if (t.sent && !t.headerDone && now >= *t.sent + HTTP.Header) {
        done.abort = base::Errorf("no response header within %v", HTTP.Header);
      }
      if (done.abort) break;
      // Waits at most 50 ms for activity, so the limits above are checked at least that often
      // while the transfer is idle.
      curl_multi_poll(m, nullptr, 0, kPollMillis, nullptr);
    }
    // A redirect's body is cut off unread, which ends the transfer with a
    // write error; its header block is complete all the same.
    if (!done.abort && (done.rc == CURLE_OK || t.discarded) && t.status >= 300 && t.status < 400) {
      curl_header* h = nullptr;
      if (curl_easy_header(e, "Location", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h != nullptr) {
        done.location = h->value;
      }
    }
    // The transfer's own error text is preferred over the generic text for the code, and is taken
    // before the handles are freed.
    std::string curlText = errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(done.rc));
    curl_multi_remove_handle(m, e);
    curl_multi_cleanup(m);
    curl_easy_cleanup(e);
    curl_slist_free_all(headers);

    // Size refusals are reported first: they also end the transfer with a write error, which would
    // otherwise read as a transport failure.
    if (t.declaredTooLarge) return base::Errorf("file larger than expected (%d bytes)", t.declared);
    if (t.tooLarge) return errTooLarge;
    if (done.abort || (done.rc != CURLE_OK && !t.discarded)) {
      base::Error cause = done.abort ? *done.abort : base::Error(curlText);
      if (t.started) {  // a failure while the body was read
        if (body != nullptr) body->readFailed = true;
        return cause;
      }
      return base::Errorf("cannot reach update repository: %w", cause);
    }
    const long status = t.status;
    // Only these five redirect codes with a Location are followed. Any other 3xx, or one without a
    // Location, ends as "HTTP n" below.
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        !done.location.empty()) {
      // requests counts the requests made so far, so a redirect received on the fifth request is
      // refused.
      std::string target = locationTarget(url, done.location);
      if (auto st = checkRedirect(target, requests); !st) {
        return base::Errorf("cannot reach update repository: %w", st.error());
      }
      url = target;
      continue;
    }
    if (status == 200) return std::move(t.data);
    // Errors name the address first asked for, not the redirect target. A 404 wraps ErrNoCatalog
    // so that Desktop can match it.
    if (status == 404) return base::Errorf("%s: %w", address, ErrNoCatalog);
    return base::Errorf("%s: HTTP %d", address, status);
  }
}

base::Status Client::checkRedirect(std::string_view target, int requests) const {
  if (requests >= kMaxRequests) return base::Error("too many redirects");
  auto to = ParseAddress(target);
  auto base = ParseAddress(Base);
  if (!to) return base::Errorf("redirect to %s refused", target);
  // The target must keep Base's scheme and, ignoring case, its host with any port as written. It
  // must carry no user, no "%", no backslash and no byte that would be escaped, have a clean path
  // and lie under Base's path. Example: with Base path "/r/", "/r/x.json" passes and "/r/a/../x"
  // fails.
  bool ok = base && to->scheme == base->scheme && to->authority && base::text::EqualFold(to->host, base->host) &&
            !to->hasUser && to->path.find_first_of("%\\") == std::string::npos &&
            std::ranges::none_of(to->path, [](char c) { return escapedInPath(static_cast<unsigned char>(c)); }) &&
            CleanPath(to->path) && to->path.starts_with(base->path);
  if (!ok) return base::Errorf("redirect to %s://%s refused", to->scheme, to->host);
  return base::Ok();
}

base::Result<std::string> Client::Resolve(std::string_view location) const {
  auto addr = ParseAddress(location);
  // A location must be a plain relative path: no "..", no leading slash, no escapes, query,
  // fragment or backslash, no scheme or authority, and nothing the parser stripped. Example:
  // "fw/kr4.bin" passes, while "https:x", "/fw" and "a/../b" fail.
  bool ok = location.find("..") == std::string_view::npos && !location.starts_with('/') &&
            location.find_first_of("%?#\\") == std::string_view::npos && addr && addr->scheme.empty() &&
            !addr->authority && addr->path == location;
  if (!ok) return base::Errorf("manifest contains an invalid file location %q", location);
  return Base + tidyRelative(location);
}

base::Result<std::string> Client::fetch(const Context& ctx, std::string_view name, std::int64_t limit) const {
  // No progress and no declared-length check here; the limit applies only to the bytes received.
  auto body = get(ctx, Base + std::string(name), limit, nullptr, nullptr);
  if (!body && body.error() == errTooLarge) return base::Error("release information too large");
  return body;
}

base::Result<Manifest> Client::signedManifest(const Context& ctx, std::string_view product) const {
  auto text = fetch(ctx, "manifest.json", kCatalogLimit);
  if (!text) return text.error();
  auto sig = fetch(ctx, "manifest.json.sig", kSignatureLimit);
  if (!sig) return base::Errorf("release information is not signed: %v", sig.error());
  // The signature is checked over the exact manifest bytes before those bytes are decoded.
  if (!sysbundle::VerifySignature(*text, *sig)) {
    return base::Error("release information signature is invalid or its key is not trusted");
  }
  auto m = DecodeManifest(*text);
  if (!m) return base::Errorf("release information unreadable: %v", m.error());
  // These checks run after verification, so a validly signed catalog meant for another product or
  // channel is still refused.
  if (m->Schema != 1 || m->Product != product) {
    return base::Errorf("release information has an unknown format (schema %d, product %q)", m->Schema, m->Product);
  }
  if (m->Channel != Channel) {
    return base::Errorf("signed catalog channel %q differs from selected channel %q", m->Channel, Channel);
  }
  return m;
}

bool firmwareFile(std::string_view name) { return FirmwareFileValid(name); }

base::Result<Manifest> checkFirmware(const Client& c, Manifest m) {
  int count = 0;
  // Counts firmware packages of the expected format; more than one is refused as ambiguous rather
  // than picking one.
  for (const Artifact& a : m.Rel.Artifacts) {
    if (a.Kind == "firmware" && a.Format == kFirmwareFormat) ++count;
  }
  if (count > 1) return base::Error("release information is ambiguous (several firmware packages)");
  auto fw = m.Firmware();
  if (!fw) return m;
  auto version = [&](const char* key) {
    auto it = fw->Versions.find(key);
    return it != fw->Versions.end() && VersionValid(it->second);
  };
  if (!version("kr4") || !version("esp")) return base::Error("release information: invalid firmware versions");
  if (!DigestValid(fw->SHA256) || fw->Size < 1536 || fw->Size > kFirmwareLimit) {
    return base::Error("release information: invalid firmware size or checksum");
  }
  if (!firmwareFile(fw->URL)) return base::Errorf("release information: invalid firmware file name %q", fw->URL);
  // The resolved address is discarded; the call only proves that Download would accept the
  // location.
  if (auto r = c.Resolve(fw->URL); !r) return r.error();
  return m;
}

base::Result<std::optional<Artifact>> pickDesktop(const Client& c, const Manifest& m, std::string_view os,
                                                  std::string_view arch) {
  std::optional<Artifact> found;
  auto refuse = [&] { return base::Errorf("invalid or ambiguous desktop installer for %s/%s", os, arch); };
  for (const Artifact& a : m.Rel.Artifacts) {
    // On darwin a universal installer matches any arch. A second match of either kind is refused
    // as ambiguous.
    bool match = a.Kind == "installer" && a.OS == os && (a.Arch == arch || (os == "darwin" && a.Arch == "universal"));
    if (!match) continue;
    if (found) return refuse();
    auto url = c.Resolve(a.URL);
    if (a.URL.empty() || !url || a.Size <= 0 || !DigestValid(a.SHA256) || !VersionValid(m.Rel.Version)) {
      return refuse();
    }
    Artifact copy = a;
    copy.URL = *url;
    copy.Version = m.Rel.Version;
    copy.Notes = m.Rel.Notes;
    found = std::move(copy);
  }
  return found;
}

base::Result<Manifest> Client::Check(const Context& ctx) const {
  auto m = signedManifest(ctx, "vjk-kr4");
  if (!m) return m.error();
  return checkFirmware(*this, std::move(*m));
}

base::Result<std::optional<Artifact>> Client::Desktop(const Context& ctx, std::string_view os,
                                                      std::string_view arch) const {
  auto m = signedManifest(ctx, "vjk-kr4-control-panel");
  if (!m) {
    // A repository with no desktop catalog means no installer, not a failure.
    if (base::Is(m.error(), ErrNoCatalog)) return std::optional<Artifact>();
    return m.error();
  }
  return pickDesktop(*this, *m, os, arch);
}

base::Result<std::string> Client::Download(const Context& ctx, std::string_view location, std::int64_t limit,
                                           const Progress& progress) const {
  auto url = Resolve(location);
  if (!url) return url.error();
  // Only Download refuses a declared length above the limit up front, and only it learns whether
  // the failure came while the body was read.
  Body how{.checkDeclared = true};
  auto body = get(ctx, *url, limit, progress, &how);
  if (body) return body;
  if (body.error() == errTooLarge) return base::Error("file larger than expected");
  if (how.readFailed) return base::Errorf("download interrupted: %v", body.error());
  return body.error();
}

Client Client::For(const Source& source, std::string_view component) const {
  Client c;
  c.Base = source.Base(component);
  c.UserAgent = UserAgent;
  c.Channel = source.Channel;
  c.HTTP = HTTP;
  return c;
}

Client New(std::string userAgent, Transport http) {
  Client c;
  c.Base = DefaultSource().Base("firmware");
  c.UserAgent = std::move(userAgent);
  c.Channel = std::string(kProduction);
  c.HTTP = std::move(http);
  return c;
}

}  // namespace online
