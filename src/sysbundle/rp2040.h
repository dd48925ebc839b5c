// The panel processor's memory map and the UF2 block fields that the
// image checks read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sysbundle::rp2040 {

inline constexpr std::uint32_t kFlashBase = 0x10000000;
inline constexpr std::uint32_t kRamLow = 0x20000000;
inline constexpr std::uint32_t kRamHigh = 0x20042000;
// The stack pointer and reset vector of an application image.
inline constexpr std::size_t kStackAt = 0x100;
inline constexpr std::size_t kResetAt = 0x104;

// The stack pointer lies in RAM (its alignment is checked apart).
inline constexpr bool StackInRam(std::uint32_t sp) { return sp >= kRamLow && sp <= kRamHigh; }
// The reset vector is a Thumb address behind the vector table and inside
// an image of `size` bytes.
inline constexpr bool ResetInImage(std::uint32_t reset, std::size_t size) {
  return reset % 2 == 1 && reset >= kFlashBase + 0x100 && reset - kFlashBase < size;
}

inline constexpr std::uint32_t kUF2Magic0 = 0x0A324655;
inline constexpr std::uint32_t kUF2Magic1 = 0x9E5D5157;
inline constexpr std::uint32_t kUF2MagicEnd = 0x0AB16F30;
inline constexpr std::uint32_t kUF2FamilyFlag = 0x2000;
inline constexpr std::uint32_t kFamily = 0xE48BFF56;

}  // namespace sysbundle::rp2040
