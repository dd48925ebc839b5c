/*
 * Checks and stores blocks on the simulated bulk channel. Begin vets a block header against the
 * bound session, the stored byte count, the refusal offset and the credits. Store then checks the
 * bytes' CRC-32 and appends them. Status first lets the module take buffered bytes when
 * moduleTakes is set, which frees credits. Bind starts a new session but keeps crcErrors.
 */
#include "sim/bulk.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "base/digest.h"

namespace sim {

namespace {

// Takes only a non-empty field that is all decimal digits and fits 32 bits, so "12x" or "" fail.
bool ReadU32(std::string_view s, std::uint32_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

struct BlockCommand {
  std::uint32_t session = 0, offset = 0, length = 0, crc = 0;
};

// Skips the four-letter code and reads four bar-separated fields, the last one running to the end:
// "UBWR7|0|2048|99" gives session 7, offset 0, length 2048 and crc 99.
std::optional<BlockCommand> ReadBlockCommand(const std::string& command) {
  std::string_view rest = std::string_view(command).substr(4);
  std::uint32_t* fields[4];
  BlockCommand b;
  fields[0] = &b.session;
  fields[1] = &b.offset;
  fields[2] = &b.length;
  fields[3] = &b.crc;
  for (int i = 0; i < 4; ++i) {
    auto bar = i < 3 ? rest.find('|') : rest.size();
    if (bar == std::string_view::npos || !ReadU32(rest.substr(0, bar), *fields[i])) return std::nullopt;
    rest = i < 3 ? rest.substr(bar + 1) : std::string_view();
  }
  return b;
}

}  // namespace

void BulkChannel::Bind(std::uint32_t id) {
  session = id;
  accepted = buffered = stored = 0;
  state = "ready";
  received.clear();
  offsets.clear();
}

// Buffered bytes count as whole blocks: 2049 bytes hold 2 blocks, so a window of 4 leaves 2
// credits; the answer is never more than 4.
std::uint32_t BulkChannel::Credits() const {
  const std::uint32_t held = (buffered + kBlock - 1) / kBlock;
  return held >= window ? 0 : std::min<std::uint32_t>(window - held, 4);
}

std::string BulkChannel::Status() {
  if (moduleTakes) {
    accepted = stored;
    buffered = 0;
  }
  return "(" + std::to_string(session) + "|" + std::to_string(accepted) + "|" + std::to_string(buffered) + "|" +
         state + "|" + std::to_string(stored) + "|" + std::to_string(Credits()) + "|0|" +
         std::to_string(offsets.size()) + "|0|0|" + std::to_string(crcErrors) + ")";
}

std::string BulkChannel::Begin(const std::string& command, std::uint32_t& length) {
  auto b = ReadBlockCommand(command);
  if (!b || b->length == 0 || b->length > kBlock) return "!(bad argument)";
  if (b->session != session || session == 0) return "!(no session)";
  if (b->offset != stored) return "!(offset)";
  if (refuseFrom && b->offset >= *refuseFrom) return "!(busy)";
  if (Credits() == 0) return "!(no credit)";
  length = b->length;
  return "(READY)";
}

// Noise is applied before the check, so a corrupted block counts as a CRC error and nothing is
// stored; stored bytes stay buffered until Status.
std::string BulkChannel::Store(const std::string& command, std::string block) {
  auto b = ReadBlockCommand(command);
  if (corruptBlocks > 0 && !block.empty()) {
    --corruptBlocks;
    block[0] = static_cast<char>(block[0] ^ 0x5a);
  }
  if (!b || base::Crc32(block) != b->crc) {
    ++crcErrors;
    return "(!203)";
  }
  offsets.push_back(b->offset);
  received += block;
  stored += static_cast<std::uint32_t>(block.size());
  buffered += static_cast<std::uint32_t>(block.size());
  return "(STORED|" + std::to_string(stored) + ")";
}

}  // namespace sim
