// Small ASCII text helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::text {

// True for the ASCII white space: space, \t, \n, \v, \f, \r.
constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// s without leading and trailing ASCII white space.
std::string_view TrimSpace(std::string_view s);

// s with ASCII letters lowered; every other byte unchanged.
std::string ToLower(std::string_view s);

// s with ASCII letters raised; every other byte unchanged.
std::string ToUpper(std::string_view s);

// True when a and b are equal without regard to ASCII case.
bool EqualFold(std::string_view a, std::string_view b);

// s split at every occurrence of sep; n separators give n + 1 pieces, so
// "" gives {""} and "a," gives {"a", ""}.
std::vector<std::string_view> Split(std::string_view s, char sep);

// The parts with sep between each two; "" for no parts.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// Splits s at its first occurrence of sep. Returns false when sep is absent.
bool Cut(std::string_view s, char sep, std::string_view* before, std::string_view* after);

// Bytes as upper-case hexadecimal digits.
std::string HexUpper(std::string_view bytes);

// Hexadecimal digits (either case, an even count) as bytes; nullopt for
// anything else.
std::optional<std::string> DecodeHex(std::string_view hex);

}  // namespace base::text
