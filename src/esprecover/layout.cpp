/*
 * Decides from a module's raw partition table which install plan applies. IdentifyLayout parses
 * the 32-byte entries into a map keyed by label, then uses is to compare entries against exact
 * type, subtype, offset and size values for the two known layouts.
 */
#include <algorithm>
#include <map>

#include "esprecover/esprecover.h"
#include "sysbundle/le.h"

namespace esprecover {
namespace {

constexpr std::size_t kEntrySize = 32;
constexpr std::uint16_t kEntryMagic = 0x50AA;

bool is(const std::map<std::string, part>& parts, const std::string& label, part want) {
  auto it = parts.find(label);
  part p = it == parts.end() ? part{} : it->second;  // a missing entry never matches
  return p.t == want.t && p.sub == want.sub && p.offset == want.offset && p.size == want.size;
}

}  // namespace

base::Result<std::string> IdentifyLayout(std::string_view table) {
  if (table.size() != kTableSize) return base::Error("incomplete partition table read; nothing was flashed");
  // A table read as all 0xFF bytes is erased flash, taken as a module with nothing installed yet.
  if (std::all_of(table.begin(), table.end(), [](char c) { return static_cast<unsigned char>(c) == 0xFF; })) {
    return std::string(kFirstInstall);
  }
  std::map<std::string, part> parts;
  // Parsing stops at the first entry without the magic, so the erased space after the last entry
  // ends the list.
  for (std::size_t at = 0; at + kEntrySize <= table.size(); at += kEntrySize) {
    std::string_view e = table.substr(at, kEntrySize);
    if (sysbundle::le16(e, 0) != kEntryMagic) break;
    // The label is the 16 bytes at offset 12 with trailing NULs trimmed.
    std::string_view label = e.substr(12, 16);
    while (!label.empty() && label.back() == '\0') label.remove_suffix(1);
    // Byte 2 is the type and byte 3 the subtype, followed by the little-endian offset at byte 4
    // and size at byte 8.
    part p{static_cast<std::uint8_t>(e[2]), static_cast<std::uint8_t>(e[3]), sysbundle::le32(e, 4), sysbundle::le32(e, 8)};
    if (!parts.emplace(std::string(label), p).second) {
      return base::Error("duplicate partition names; refusing an ambiguous flash layout");
    }
  }
  // The settings entry must sit exactly at the region Install backs up before any layout is
  // considered.
  if (!is(parts, "nvs", {1, 2, 0x9000, 0x6000})) {
    return base::Error("unrecognized flash layout: refusing to overwrite this device");
  }
  const bool phy = is(parts, "phy_init", {1, 1, 0xF000, 0x1000});
  // Migration requires exactly three entries (nvs, phy_init, factory) and reinstall exactly five
  // (nvs, phy_init, otadata, ota_0, ota_1); any extra entry leads to the refusal below.
  if (is(parts, "factory", {0, 0, 0x10000, 0x300000}) && parts.size() == 3 && phy) return std::string(kMigrate);
  if (is(parts, "ota_0", {0, 0x10, 0x20000, 0x1E0000}) && is(parts, "ota_1", {0, 0x11, 0x200000, 0x1E0000}) &&
      is(parts, "otadata", {1, 0, 0x10000, 0x2000}) && phy && parts.size() == 5) {
    return std::string(kReinstall);
  }
  return base::Error("unsupported existing partition layout; nothing was flashed");
}

}  // namespace esprecover
