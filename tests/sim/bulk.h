// The simulated panel's bulk channel to the Wi-Fi module ("GBST", "UBWR")
// and its firmware install ("USTG", "UCMT", and what "UFRM" leads to).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The bulk channel. A transfer session is bound by Bind() (what the module
// does when it opens an update session); blocks ("UBWR<session>|<offset>|
// <length>|<crc32>") are taken while credits last and the block starts
// where the stored bytes end; the module accepts buffered bytes at each
// status read while `moduleTakes`.
struct BulkChannel {
  static constexpr std::uint32_t kBlock = 2048;

  std::uint32_t session = 0;
  std::uint32_t accepted = 0;
  std::uint32_t buffered = 0;
  std::uint32_t stored = 0;
  std::uint32_t window = 4;  // blocks the panel can hold
  std::uint32_t crcErrors = 0;
  std::string state = "ready";
  bool moduleTakes = true;  // false: the module takes nothing, credits run out
  int corruptBlocks = 0;    // the next blocks arrive with one byte changed (line noise)
  std::optional<std::uint32_t> refuseFrom;  // blocks from this offset on are refused ("!(busy)")
  std::string received;     // every byte the module accepted, in order
  std::vector<std::uint32_t> offsets;  // block offsets taken, in order

  void Bind(std::uint32_t id);
  std::uint32_t Credits() const;
  // The "GBST" reply; the module takes what is buffered first.
  std::string Status();
  // The answer to the block command: "(READY)" when the block can come, else a refusal.
  std::string Begin(const std::string& command, std::uint32_t& length);
  // The answer after the block's bytes arrived.
  std::string Store(const std::string& command, std::string block);
};

// The panel's own firmware. A staged image ("USTG") is activated by "UCMT"
// with its MD5; an activated image, or a full upload ("UFRM"), makes the
// panel answer and restart (hang up) into `nextVersion`. Replug() brings it
// back with a new boot id.
struct Firmware {
  enum class Fault {
    None,
    LostAck,     // the activation happens, but the panel hangs up before it answers
    OldVersion,  // the panel restarts, still running its old version
    NoRestart,   // the activation is answered, the panel goes on without restarting
  };

  std::string nextVersion = "2.1.0";  // what an installed image runs
  Fault fault = Fault::None;
  bool installUploads = false;          // a full upload ("UFRM") installs and restarts too
  std::optional<std::size_t> cutAfter;  // power lost once this many image bytes arrived
  std::optional<std::string> cutAt;     // power lost when a command with this code arrives (unanswered)
  std::string staged;                   // the image staged last
  std::string stagedMd5;
  int installs = 0;     // images activated
  bool restarting = false;  // hung up by a restart, not plugged in again yet
};

}  // namespace sim
