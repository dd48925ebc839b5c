/*
 * Runs HTTPS test servers on loopback. ReleaseServer writes a fresh self-signed certificate into
 * its temp folder and runs an httplib server on a thread. Every GET goes through one handler that
 * counts the path and looks up a per-path handler under mu_. put, redirect, stall and publish only
 * register handlers, so routes can change while requests arrive. ScriptedServer loads the same
 * certificate into raw OpenSSL and serves connections one at a time with timed pauses. The
 * catalogue functions render JSON describing one artifact with its size and SHA-256.
 */
#include "support/release/release_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "base/digest.h"
#include "base/json.h"
#include "support/package/package_gen.h"

namespace testing_support {

namespace {

// The certificate is its own issuer and subject context, as it is self-signed; a value that fails
// to parse throws.
void addExt(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed certificate for 127.0.0.1 and localhost, valid for a day.
void makeCertificate(const std::string& certPath, const std::string& keyPath) {
  // A new P-256 key per server, written only into the temp folder.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  // Value 2 means an X.509 v3 certificate, which the extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from 60 seconds before now until 24 hours after.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // The issuer is the subject, which makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  // CA:TRUE lets the same file serve as the client's trusted authority.
  addExt(cert, NID_basic_constraints, "critical,CA:TRUE");
  addExt(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  X509_sign(cert, key, EVP_sha256());
  FILE* c = std::fopen(certPath.c_str(), "w");
  FILE* k = std::fopen(keyPath.c_str(), "w");
  if (c == nullptr || k == nullptr) throw std::runtime_error("certificate files");
  PEM_write_X509(c, cert);
  PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(c);
  std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

ReleaseServer::ReleaseServer() {
  // Proxy settings of the environment never carry loopback test traffic.
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(var);
  }
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  // The files must exist before the SSLServer loads them.
  makeCertificate(caFile(), keyFile());
  srv_ = std::make_unique<httplib::SSLServer>(caFile().c_str(), keyFile().c_str());
  if (!srv_->is_valid()) throw std::runtime_error("the release server cannot start");
  // A catch-all route. hits_ counts every path, even ones that answer 404. The handler is copied
  // out under mu_ and run after the lock is released, so a stalled handler does not stop lookups
  // or handle/remove.
  srv_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(mu_);
      ++hits_[req.path];
      if (auto it = routes_.find(req.path); it != routes_.end()) h = it->second;
    }
    if (h) {
      h(req, res);
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
  });
  // The system picks a free port on 127.0.0.1.
  port_ = srv_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  // Bound before the thread starts: early connections wait in the backlog.
}

// release() first lets stalled handlers finish, so stop() and join() are not held up by a request
// waiting on cv_.
ReleaseServer::~ReleaseServer() {
  release();
  srv_->stop();
  thread_.join();
}

std::string ReleaseServer::root() const { return "https://127.0.0.1:" + std::to_string(port_); }

// A second call for the same path replaces the earlier handler.
void ReleaseServer::handle(const std::string& path, Handler h) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(h);
}

// The body moves into the handler and is served on every request for path.
void ReleaseServer::put(const std::string& path, std::string body) {
  handle(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content(body, "application/octet-stream");
  });
}

// Later requests for path get the 404 answer.
void ReleaseServer::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  routes_.erase(path);
}

// location goes into the HTML unescaped; status defaults to 302.
void ReleaseServer::redirect(const std::string& path, const std::string& location, int status) {
  handle(path, [location, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", location);
    // Web servers send a short page with a redirect.
    res.set_content("<html><body><a href=\"" + location + "\">Moved</a></body></html>\n", "text/html");
  });
}

// A path never requested gives 0.
int ReleaseServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

// E.g. component "esp" and channel "beta" serve /kr4/esp/beta/manifest.json and manifest.json.sig,
// the signature made over exactly this manifest string.
std::string ReleaseServer::publish(const std::string& component, const std::string& channel,
                                   const std::string& manifest, const std::string& kid) {
  std::string folder = "/kr4/" + component + "/" + channel + "/";
  put(folder + "manifest.json", manifest);
  put(folder + "manifest.json.sig", pkggen::Sign(manifest, kid));
  return folder;
}

// Holds the request thread until released_ is set. released_ never resets, so after release()
// every stalled path, even one added later, answers "late" at once.
void ReleaseServer::stall(const std::string& path) {
  handle(path, [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return released_; });
    res.status = 200;
    res.set_content("late", "text/plain");
  });
}

void ReleaseServer::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

// Uses the release server's certificate and key, so a client that trusts that server trusts this
// one too.
ScriptedServer::ScriptedServer(const ReleaseServer& certs, std::chrono::milliseconds handshake,
                               std::vector<Piece> pieces)
    : handshake_(handshake), pieces_(std::move(pieces)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ctx_ = ctx;
  if (ctx == nullptr || SSL_CTX_use_certificate_file(ctx, certs.caFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, certs.keyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("the scripted server's certificate");
  }
  // Binds loopback port 0 (addr is zeroed) and reads the chosen port back with getsockname.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(ctx);
    throw std::runtime_error("the scripted server cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // The 20 ms poll timeout makes the loop recheck stopping_ often. Connections are served one at a
  // time, so others wait in the backlog of 8 while one runs its script.
  thread_ = std::thread([this] {
    // A client that has gone makes writes fail with EPIPE, not end the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      serve(conn);
      ::close(conn);
    }
  });
}

// Setting stopping_ and notifying ends any pause in wait() and the accept loop, so join() does not
// sit out the script's pauses; the listener closes only after the thread is gone.
ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string ScriptedServer::root() const { return "https://127.0.0.1:" + std::to_string(port_); }

// True when the whole duration passes; false as soon as stopping_ is set, and at once if it
// already was.
bool ScriptedServer::wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

// The handshake delay comes first. The request head is read until the blank line, end of stream or
// error, then ignored. Pieces are written in order after their pauses and stop at the first failed
// write or at stop. Shutdown happens only after a successful handshake.
void ScriptedServer::serve(int conn) {
  if (!wait(handshake_)) return;
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, conn);
  if (SSL_accept(ssl) == 1) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    for (const Piece& piece : pieces_) {
      if (!wait(piece.pause)) break;
      if (SSL_write(ssl, piece.bytes.data(), static_cast<int>(piece.bytes.size())) <= 0) break;
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

// size and sha256 come from bytes, so a test that serves the same bytes at url passes both checks;
// sequence is fixed at 7 and bundle_id at "b".
std::string FirmwareCatalog(const std::string& url, const std::string& bytes, const std::string& channel,
                            const std::string& kr4, const std::string& esp) {
  base::Json fw = {{"kind", "firmware"},
                   {"format", "vjk-kr4-system-v1"},
                   {"url", url},
                   {"size", bytes.size()},
                   {"sha256", base::Sha256Hex(bytes)},
                   {"versions", {{"kr4", kr4}, {"esp", esp}}},
                   {"bundle_id", "b"},
                   {"hardware", {{"Min", 1}, {"Max", 1}}},
                   {"notes", ""}};
  base::Json doc = {{"schema", 1},
                    {"product", "vjk-kr4"},
                    {"channel", channel},
                    {"release", {{"sequence", 7}, {"version", kr4}, {"notes", "release notes"}, {"artifacts", {fw}}}}};
  return base::Dump(doc);
}

// The same shape for one linux/amd64 installer, with sequence fixed at 3.
std::string ProgramCatalog(const std::string& version, const std::string& url, const std::string& bytes,
                           const std::string& channel) {
  base::Json inst = {{"kind", "installer"}, {"os", "linux"},   {"arch", "amd64"},
                     {"url", url},          {"size", bytes.size()}, {"sha256", base::Sha256Hex(bytes)}};
  base::Json doc = {{"schema", 1},
                    {"product", "vjk-kr4-control-panel"},
                    {"channel", channel},
                    {"release", {{"sequence", 3}, {"version", version}, {"notes", "app notes"}, {"artifacts", {inst}}}}};
  return base::Dump(doc);
}

}  // namespace testing_support
