/*
 * Searches the local network for Alpaca devices over UDP broadcast. alpacaStream runs up to three
 * rounds, four seconds apart. Each round opens a socket and sends the discovery request to the
 * limited broadcast address and to every interface's directed broadcast. It resends twice while
 * listening and reads answers until its deadline or until the context is cancelled. collectEach
 * keeps the senders of JSON answers whose AlpacaPort is the integer 80 and reports each address
 * once per round. Cancelling writes to an eventfd that the read's poll also watches, so a waiting
 * read ends at once.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>

#include "base/errno_text.h"
#include "base/format.h"
#include "base/json.h"
#include "wifi/search.h"

namespace wifi {
namespace {

constexpr auto kRoundSpacing = std::chrono::seconds(4);
constexpr int kRounds = 3;
constexpr int kResends = 2;
// The longest single wait of a read, so that a deadline on any clock is
// noticed soon.
constexpr auto kReadSlice = std::chrono::milliseconds(100);

// Reads datagrams from a UDP socket until its deadline (on the context's
// clock) or until the context ends, which wakes it at once.
class UdpReader : public packetReader {
 public:
  UdpReader(int fd, int wake, const base::Context& ctx, base::Clock::TimePoint deadline)
      : fd_(fd), wake_(wake), ctx_(ctx), deadline_(deadline) {}

  base::Result<Datagram> ReadFromUDP(std::span<char> buf) override {
    for (;;) {
      if (ctx_.Done()) return ErrReadTimeout;
      // Time left is measured on the context's clock, and each poll waits at most 100 ms, so a
      // deadline passed on that clock is seen within one slice.
      auto left = deadline_ - ctx_.clock().Now();
      if (left <= base::Clock::Duration::zero()) return ErrReadTimeout;
      auto slice = std::min<base::Clock::Duration>(left, kReadSlice);
      // Rounded up: 0.4 ms left becomes a 1 ms wait rather than a zero-timeout poll that returns
      // at once and spins.
      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int n = poll(fds, 2, ms);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Error(base::ErrnoText(errno));
      }
      // Any event on the wake descriptor means the context was cancelled. It is reported as a
      // timeout, which collectEach treats as a normal end.
      if (fds[1].revents != 0) return ErrReadTimeout;
      if (fds[0].revents == 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t got = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return base::Error(base::ErrnoText(errno));
      }
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      return Datagram{static_cast<std::size_t>(got), text};
    }
  }

 private:
  int fd_;
  int wake_;
  base::Context ctx_;
  base::Clock::TimePoint deadline_;
};

// Sends the request to every target; answers how many sends succeeded.
int SendAll(int fd, const std::vector<std::uint32_t>& targets) {
  int ok = 0;
  for (std::uint32_t t : targets) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscoveryPort);
    to.sin_addr.s_addr = htonl(t);
    if (sendto(fd, kDiscoveryRequest.data(), kDiscoveryRequest.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(kDiscoveryRequest.size())) {
      ++ok;
    }
  }
  return ok;
}

// Closes a descriptor when it leaves scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::uint32_t directedBroadcast(std::uint32_t addr, std::uint32_t mask) { return addr | ~mask; }

std::vector<std::uint32_t> broadcastTargets() {
  std::vector<std::uint32_t> out{0xFFFFFFFFu};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_BROADCAST) == 0) continue;
    if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    auto addr = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    auto mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    out.push_back(directedBroadcast(addr, mask));
  }
  freeifaddrs(list);
  return out;
}

Collected collectEach(const base::Context& ctx, packetReader& reader, const HostFunc& onAddress) {
  Collected out;
  std::set<std::string> seen;
  char buf[512];
  for (;;) {
    auto r = reader.ReadFromUDP(buf);
    if (!r) {
      // A timeout or a cancelled context is the normal end of listening. Only other read errors
      // are reported, wrapped with %w.
      if (!ctx.Done() && !base::Is(r.error(), ErrReadTimeout)) {
        out.Err = base::Errorf("the network search stopped: %w", r.error());
      }
      return out;
    }
    base::Json j = base::ParseOrDiscarded(std::string_view(buf, r->Size));
    if (!j.is_object()) continue;
    const base::Json* port = base::FindCI(j, "AlpacaPort");
    // Only an integer AlpacaPort equal to 80 qualifies; the string "80" or the float 80.0 is
    // skipped.
    if (port == nullptr || !port->is_number_integer() || port->get<std::int64_t>() != 80) continue;
    // Deduplicated by sender address, since one device may answer several targets and each resend.
    if (!seen.insert(r->From).second) continue;
    out.Addresses.push_back(r->From);
    if (onAddress) onAddress(r->From);
  }
}

base::Status alpacaRound(const base::Context& ctx, base::Context::Duration listen, const HostFunc& onAddress) {
  Fd sock{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return ErrBroadcastFailed;
  int on = 1;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // any is all zeros, the IPv4 any-address with port 0, so the kernel picks the source port that
  // answers return to.
  if (setsockopt(sock.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      bind(sock.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return ErrBroadcastFailed;
  }
  Fd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (wake.fd < 0) return ErrBroadcastFailed;
  // Declared after the descriptors, so it is removed before they close.
  base::Context::Watch watch = ctx.OnCancel([fd = wake.fd] {
    std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  });

  const auto targets = broadcastTargets();
  if (SendAll(sock.fd, targets) == 0) return ErrBroadcastFailed;

  // The resends stop with the round and are joined before the socket closes.
  const base::Context roundCtx = ctx.WithCancel();
  std::thread resend([&] {
    for (int i = 0; i < kResends; ++i) {
      // With waits of listen/4, the two resends go out about a quarter and halfway into the listen
      // time. Cancelling roundCtx cuts a wait short and the thread returns.
      if (!roundCtx.Sleep(listen / 4)) return;
      SendAll(sock.fd, targets);
    }
  });
  UdpReader reader(sock.fd, wake.fd, ctx, ctx.clock().Now() + listen);
  Collected got = collectEach(ctx, reader, onAddress);
  roundCtx.Cancel();
  resend.join();
  return got.Err;
}

base::Status alpacaStream(const base::Context& ctx, const HostFunc& onAddress) {
  base::Clock& clock = ctx.clock();
  const auto start = clock.Now();
  base::Status first;
  for (int i = 0; i < kRounds; ++i) {
    const auto at = start + i * kRoundSpacing;
    // A round whose start time has already passed begins at once. A sleep cut short by
    // cancellation ends the search with Ok rather than the first round's status.
    if (auto now = clock.Now(); now < at && !ctx.Sleep(at - now)) return base::Ok();
    if (ctx.Done()) return first;
    base::Status r = alpacaRound(ctx, kRoundListen, onAddress);
    // Only the first round's status is kept; errors from later rounds are dropped.
    if (i == 0) first = r;
  }
  return first;
}

}  // namespace wifi
