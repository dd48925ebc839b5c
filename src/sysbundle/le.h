// Little-endian reads from byte views.
#pragma once

#include <cstdint>
#include <string_view>

namespace sysbundle {

// Assembles four bytes starting at `at`, lowest byte first, so bytes 78 56 34 12 give 0x12345678.
// Callers keep at+4 within s.
inline std::uint32_t le32(std::string_view s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Two bytes, lowest first, so bytes 34 12 give 0x1234.
inline std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    static_cast<unsigned char>(s[at + 1]) << 8);
}

}  // namespace sysbundle
