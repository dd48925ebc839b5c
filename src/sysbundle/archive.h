// The field readers of the package file: USTAR headers, numbers, names,
// digests and the manifest text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sysbundle/bundle.h"

namespace sysbundle {

inline constexpr std::size_t kBlock = 512;

struct Member {
  std::string_view Name;
  std::uint64_t Size = 0;
};

// Checks one 512-byte header block.
base::Result<Member> header(std::string_view block);

// An octal header field, trimmed of spaces and NULs; empty is 0.
std::optional<std::uint32_t> octal(std::string_view field);
// A decimal manifest value: digits only (leading zeros allowed), 32 bits.
std::optional<std::uint32_t> decimal(std::string_view value);
// 1 to 63 bytes of A-Z a-z 0-9 "-" "_" ".", not beginning with ".".
bool filename(std::string_view name);
// Exactly 64 characters of 0-9 a-f.
bool lowerhex(std::string_view digest);

// The manifest text into a record without images' data; Manifest is set to
// the given text.
base::Result<Bundle> manifest(std::string_view text);

}  // namespace sysbundle
