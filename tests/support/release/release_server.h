// A release server for tests: HTTPS on loopback with a certificate made
// when the server starts (for 127.0.0.1 and localhost), serving catalogue
// folders and files the test publishes, plus handlers for redirects,
// stalls and oversized answers. Its certificate file reaches the client as
// the client's certificate-authority setting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace testing_support {

class ReleaseServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // "https://127.0.0.1:<port>".
  std::string root() const;
  int port() const { return port_; }
  // The server's certificate, to trust as a certificate authority.
  std::string caFile() const { return dir_.str() + "/ca.pem"; }
  std::string keyFile() const { return dir_.str() + "/key.pem"; }

  // Serves body with status 200 at path.
  void put(const std::string& path, std::string body);
  void remove(const std::string& path);
  // Answers path with a redirect to location.
  void redirect(const std::string& path, const std::string& location, int status = 302);
  void handle(const std::string& path, Handler h);
  // Requests seen for path.
  int hits(const std::string& path) const;

  // Publishes manifest.json (signed by kid) in the folder of a component
  // and channel; answers the folder's path ("/kr4/<component>/<channel>/").
  std::string publish(const std::string& component, const std::string& channel, const std::string& manifest,
                      const std::string& kid = "vjk-kr4-test-1");

  // Handlers that stall hold until release() (or the server's end).
  void stall(const std::string& path);
  void release();

 private:
  TempDir dir_{"kr4-release"};
  std::unique_ptr<httplib::SSLServer> srv_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> hits_;
};

// A loopback TLS server with a release server's certificate that answers
// every connection with fixed bytes on a schedule, for the timing of an
// answer's parts: it waits `handshake` before the TLS handshake, reads the
// request's head, then writes each piece after its pause and closes. A
// pause ends early when the server stops, and nothing more is written.
class ScriptedServer {
 public:
  struct Piece {
    std::chrono::milliseconds pause;
    std::string bytes;
  };

  ScriptedServer(const ReleaseServer& certs, std::chrono::milliseconds handshake, std::vector<Piece> pieces);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // "https://127.0.0.1:<port>".
  std::string root() const;

 private:
  void serve(int conn);
  bool wait(std::chrono::milliseconds d);  // false when the server stops

  std::chrono::milliseconds handshake_;
  std::vector<Piece> pieces_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

// A firmware catalogue whose one package is `bytes` at `url`.
std::string FirmwareCatalog(const std::string& url, const std::string& bytes,
                            const std::string& channel = "production", const std::string& kr4 = "2.1.0",
                            const std::string& esp = "1.4.0");
// A program catalogue whose one linux/amd64 installer is `bytes` at `url`.
std::string ProgramCatalog(const std::string& version, const std::string& url, const std::string& bytes,
                           const std::string& channel = "production");

}  // namespace testing_support
