// UTF-8 helpers for text that comes from devices and may not be valid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

// Decodes the code point at the start of s. Returns its length in bytes, or
// 0 when s is empty or does not start with a valid, shortest-form sequence.
std::size_t Decode(std::string_view s, char32_t* out);

bool Valid(std::string_view s);

// Number of code points; each invalid byte counts as one.
std::size_t CountRunes(std::string_view s);

// The longest prefix of at most maxBytes bytes that does not split a valid
// multi-byte character.
std::string_view CutBytes(std::string_view s, std::size_t maxBytes);

// s with every invalid byte replaced by U+FFFD.
std::string Sanitize(std::string_view s);

}  // namespace base::utf8
