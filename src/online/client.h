// The release catalogue client: the HTTPS client of the update server.
//
// The update server publishes per component ("firmware", "control-panel")
// and channel a catalogue folder with "manifest.json" and its detached
// signature "manifest.json.sig", and the files the catalogue names,
// relative to the folder. The client builds the folder from the user's
// update source, fetches and verifies the catalogue, checks the firmware
// entry or picks the program installer, and downloads a listed file under
// a hard size limit. It never follows a redirect off the catalogue folder
// and never accepts a file location that could leave it.
//
// Threads: a Client never changes once built; For makes a fresh one per
// call, so calls run from any thread at once. Each request runs on the
// caller's thread; progress is reported on it. No locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "online/context.h"
#include "online/manifest.h"
#include "online/source.h"

namespace online {

// "no catalog published at this address", recognised through wrapping.
inline const base::Error ErrNoCatalog{"no catalog published at this address"};

inline constexpr std::int64_t kFirmwareLimit = 8388608;  // 8 MiB
inline constexpr std::int64_t kSignatureLimit = 256;

// The HTTPS settings every request of a client uses.
struct Transport {
  std::chrono::milliseconds Handshake{15000};  // connection and TLS handshake
  std::chrono::milliseconds Header{20000};     // until the response's header
  std::chrono::milliseconds Request{180000};   // the whole request, body included
  // A file of certificate authorities trusted in place of the system's;
  // empty: the system's. Verification is never switched off.
  std::string CAFile;
};

// Progress of a download: bytes so far, declared length or -1.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

class Client {
 public:
  std::string Base;       // the catalogue folder address, ending in "/"
  std::string UserAgent;  // sent with every request
  std::string Channel;    // the channel the catalogue must declare
  Transport HTTP;

  // A new client for the source's folder of a component.
  Client For(const Source& source, std::string_view component) const;

  // The firmware catalogue, verified and checked.
  base::Result<Manifest> Check(const Context& ctx) const;
  // The program installer for a system; nullopt when none is offered.
  base::Result<std::optional<Artifact>> Desktop(const Context& ctx, std::string_view os, std::string_view arch) const;
  // One listed file, at most limit bytes.
  base::Result<std::string> Download(const Context& ctx, std::string_view location, std::int64_t limit,
                                     const Progress& progress) const;
  // A catalogue-relative location made absolute.
  base::Result<std::string> Resolve(std::string_view location) const;

  // The redirect rule: requests made so far and the target address.
  base::Status checkRedirect(std::string_view target, int requests) const;

 private:
  struct Body;
  base::Result<std::string> get(const Context& ctx, const std::string& address, std::int64_t limit,
                                const Progress& progress, Body* body) const;
  base::Result<std::string> fetch(const Context& ctx, std::string_view name, std::int64_t limit) const;
  base::Result<Manifest> signedManifest(const Context& ctx, std::string_view product) const;
};

// The default client: the firmware catalogue of the maker's update server
// on the channel "production".
Client New(std::string userAgent, Transport http = {});

// Checks a decoded catalogue's firmware entry (steps after the signature);
// answers the catalogue.
base::Result<Manifest> checkFirmware(const Client& c, Manifest m);
// Picks the installer of a decoded program catalogue.
base::Result<std::optional<Artifact>> pickDesktop(const Client& c, const Manifest& m, std::string_view os,
                                                  std::string_view arch);

// A firmware file name: "^[A-Za-z0-9_-][A-Za-z0-9._-]{0,91}\.vjk$" without "..".
bool firmwareFile(std::string_view name);

// Once per program, before any thread makes requests.
void GlobalInit();

}  // namespace online
