// The firmware version order: whether an offered version is installed over
// the one a board runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sysbundle {

enum class Selection : unsigned { skip = 0, install = 1, keep_newer = 2, unknown = 3 };

// "skip", "install", "keep_newer" or "unknown".
std::string_view Name(Selection s);

Selection Select(std::string_view installed, std::string_view offered, bool reinstall);
// True when version equals or is newer than minimum.
bool AtLeast(std::string_view version, std::string_view minimum);

// The numeric core: 1 to 4 parts of digits, each within 32 bits; missing
// parts are 0. nullopt when unreadable.
std::optional<std::array<std::uint32_t, 4>> numeric(std::string_view version);
// The text after the first "-"; empty when there is none.
std::string_view suffix(std::string_view version);

}  // namespace sysbundle
