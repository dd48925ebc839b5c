// The network search: finds the Wi-Fi modules of panels on the local
// networks within a fixed budget, from host names the caller knows and from
// modules answering an ASCOM Alpaca discovery broadcast. Every candidate is
// probed over HTTP (its state and schema); a module found under several
// names is reported once, keyed by its MAC address text.
//
// Threads: one per probe worker, one for the broadcast, one resend thread
// per discovery round (stopped and joined before the round's socket is
// closed), and one helper per name look-up (abandoned, not waited for, when
// the search ends first; it holds only its own shared state). The search
// returns only after every probe worker and the broadcast have ended.
// The callback gets each result kept, one call at a time, in the order the
// results were kept, on a probe worker's thread (not always the one that
// probed it).
// Lock order: the search's own mutex alone; it guards the results, their
// order, the results not yet reported and the hosts handed to probes, and
// is never held during a probe, a network read or the callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/net_device.h"

namespace wifi {

inline const base::Error ErrBroadcastFailed{
    "the network search could not send its discovery broadcast (no network connection?)"};
// A read that reached its deadline.
inline const base::Error ErrReadTimeout{"read timed out"};

inline constexpr auto kSearchBudget = std::chrono::seconds(15);
inline constexpr auto kRoundListen = std::chrono::milliseconds(1200);
inline constexpr int kDiscoveryPort = 32227;
inline constexpr std::string_view kDiscoveryRequest = "alpacadiscovery1";

// V2 confirmed and no note.
bool usable(const core::NetDevice& d);

// An IPv4 address (with or without a port) or an IPv6 address.
bool IsAddressLiteral(const std::string& host);

// The error of a search is a cancelled caller's, or the broadcast's.
using Found = core::NetFound;

using FoundFunc = std::function<void(const core::NetDevice&)>;
using HostFunc = std::function<void(const std::string&)>;
using probeFunc = std::function<base::Result<core::NetDevice>(const base::Context&, const std::string& host)>;
using broadcastFunc = std::function<base::Status(const base::Context&, const HostFunc& onAddress)>;

// A datagram's length (cut to the buffer) and its source as dotted IPv4.
struct Datagram {
  std::size_t Size = 0;
  std::string From;
};

class packetReader {
 public:
  virtual ~packetReader() = default;
  // ErrReadTimeout at the read deadline or when the context has ended.
  virtual base::Result<Datagram> ReadFromUDP(std::span<char> buf) = 0;
};

// The whole search with the 15 s budget, probing with the user agent and
// broadcasting for real. onFound may be empty.
Found Discover(const base::Context& ctx, const std::vector<std::string>& hosts, const std::string& userAgent,
               const FoundFunc& onFound);

// The search itself. Known hosts are normalised, blanks skipped, and each
// probed up to 4 times; broadcast answers up to 2 times.
Found discover(const base::Context& ctx, const std::vector<std::string>& hosts, base::Context::Duration budget,
               const probeFunc& probe, const broadcastFunc& broadcast, const FoundFunc& onFound);

// Refuses a host the probe cannot reach: an IPv6 address.
base::Status checkProbeHost(const std::string& host);

// Probes one host: "name", "a.b.c.d", either with ":port". An IPv6
// address is refused. The module's state, then its schema.
base::Result<core::NetDevice> probeHost(const base::Context& ctx, const std::string& host,
                                        const std::string& userAgent);

// The panel's firmware version from its identity text: what follows the
// first "version=" (any case), less one trailing ")" and blanks.
std::string firmwareOf(std::string_view identity);

// Three discovery rounds starting 0, 4 and 8 s after the call; the first
// round's error is the result.
base::Status alpacaStream(const base::Context& ctx, const HostFunc& onAddress);
// One round: sends the request at 0, 300 and 600 ms to every target and
// collects answers for `listen`.
base::Status alpacaRound(const base::Context& ctx, base::Context::Duration listen, const HostFunc& onAddress);
// Reads one round's answers until a time-out; the addresses that answered
// with "AlpacaPort" 80, each once, in order.
struct Collected {
  std::vector<std::string> Addresses;
  base::Status Err;
};
Collected collectEach(const base::Context& ctx, packetReader& reader, const HostFunc& onAddress);

// The broadcast address of a network: every bit outside the mask set
// (host byte order).
std::uint32_t directedBroadcast(std::uint32_t addr, std::uint32_t mask);
// 255.255.255.255, then the directed broadcast of every IPv4 address of
// every interface that is up and can broadcast (host byte order).
std::vector<std::uint32_t> broadcastTargets();

}  // namespace wifi
