// Firmware images larger than a command on a USB session: the panel's own
// image staged whole ("USTG") and activated apart ("UCMT"), and a Wi-Fi
// module image streamed through the panel in 2048-byte blocks ("UBWR"),
// each checked with its CRC-32 and paced by the credits of the panel's bulk
// status ("GBST"). No block is ever sent twice.
//
// Threads: every operation runs on its caller's thread and sends its
// exchanges through the engine's worker, with the status poll paused for the
// whole call. StageRP's progress is called on the worker while the image is
// written; BulkSend's on the caller's thread after each stored block. No
// locks of its own; it keeps no state between calls (the panel keeps the
// transfer's state).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "session/engine.h"
#include "session/poll.h"

namespace session {

// The panel's bulk status as "GBST" reports it.
struct BulkState {
  std::uint32_t Session = 0;   // the transfer session the panel is bound to
  std::uint32_t Accepted = 0;  // bytes the module has accepted
  std::uint32_t Buffered = 0;  // bytes stored by the panel and not yet accepted
  std::uint32_t Stored = 0;    // bytes stored so far: the next block starts here
  std::uint32_t Credits = 0;   // blocks the panel can take now (0 to 4)
  std::uint32_t Queued = 0;    // the panel's own counters, kept as read
  std::uint32_t Records = 0;
  std::uint32_t Repeated = 0;
  std::uint32_t Empty = 0;
  std::uint32_t CRCErrors = 0;
  std::string State;  // "ready" or "receiving"

  bool operator==(const BulkState&) const = default;
};

// Reads a "GBST" value: session|accepted|buffered|state|stored|credits|
// queued|records|repeated|empty|crc errors. Fails with "invalid bulk status
// %q" when it does not read, "inconsistent bulk status %q" when its counters
// contradict one another.
base::Result<BulkState> ParseBulkState(std::string_view value);

class Staging {
 public:
  using Clock = Engine::Clock;
  using Progress = std::function<void(int done, int total)>;

  static constexpr std::size_t kBlock = 2048;
  static constexpr std::uint32_t kMaxCredits = 4;
  static constexpr auto kStageReplyTimeout = std::chrono::seconds(60);
  static constexpr auto kBlockReplyTimeout = std::chrono::seconds(5);
  static constexpr auto kBindEvery = std::chrono::milliseconds(20);
  static constexpr auto kBindLimit = std::chrono::seconds(5);
  static constexpr auto kCreditEvery = std::chrono::milliseconds(2);
  static constexpr auto kStallLimit = std::chrono::seconds(10);
  static constexpr auto kDrainEvery = std::chrono::milliseconds(10);
  static constexpr auto kDrainLimit = std::chrono::seconds(60);

  Staging(Engine& e, Polling& polling) : e_(e), polling_(polling) {}

  // Places `image` in the panel's staging area; returns its MD5 as 32
  // lower-case hexadecimal digits, for CommitRP. Refuses an empty image.
  base::Result<std::string> StageRP(const std::string& image, Progress progress);
  // Activates the staged image whose MD5 is `md5` (32 lower-case
  // hexadecimal digits; anything else is refused before it is sent).
  base::Status CommitRP(const std::string& md5);
  base::Result<BulkState> BulkStatus();
  // Streams `data` to the module under the transfer session `session`, which
  // the caller has opened on the module. Failures before the panel binds the
  // session leave nothing sent; every later failure whose outcome is unknown
  // wraps ErrBulkUnknown.
  base::Status BulkSend(std::uint32_t session, std::string_view data, const Progress& progress);

 private:
  base::Status bind(std::uint32_t session, std::uint32_t& credits);
  base::Status sendBlock(std::uint32_t session, std::uint32_t offset, std::string_view block);
  base::Status drain(std::uint32_t session, std::uint32_t length);

  Engine& e_;
  Polling& polling_;
};

}  // namespace session
