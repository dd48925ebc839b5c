// Message digests as lower-case hexadecimal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

std::string Md5Hex(std::string_view data);

// The SHA-256 of data as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// The CRC-32 of data (IEEE 802.3, as zlib and Ethernet compute it).
std::uint32_t Crc32(std::string_view data);

// Bytes as lower-case hexadecimal digits.
std::string HexLower(std::string_view bytes);

}  // namespace base
