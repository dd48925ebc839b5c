// Recognising a ZIP archive without reading its entries.
#include "sysbundle/bundle.h"
#include "sysbundle/le.h"

namespace sysbundle {

namespace {
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kLongestComment = 0xFFFF;
constexpr std::size_t kDirectoryEntry = 46;
}  // namespace

bool looksLikeZip(std::string_view data) {
  if (data.size() < kEndRecord) return false;
  // The end record must lie within the last 22 + 65535 bytes, which allows for the longest
  // possible comment.
  std::size_t lowest = data.size() > kEndRecord + kLongestComment ? data.size() - kEndRecord - kLongestComment : 0;
  // The scan starts where a full 22-byte record still fits and moves backwards. The post-decrement
  // test also examines `lowest` itself.
  for (std::size_t at = data.size() - kEndRecord + 1; at-- > lowest;) {
    if (data.substr(at, 4) != std::string_view("PK\x05\x06", 4)) continue;
    std::uint64_t entries = le16(data, at + 10);
    std::uint64_t size = le32(data, at + 12), offset = le32(data, at + 16);
    // The central directory must end at or before the record. Otherwise the scan tries an earlier
    // match.
    if (offset + size > at) continue;
    if (entries == 0 && size == 0) return true;
    if (size >= kDirectoryEntry && data.substr(offset, 4) == std::string_view("PK\x01\x02", 4)) return true;
  }
  return false;
}

}  // namespace sysbundle
