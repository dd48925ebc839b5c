// Test package generator: builds firmware package files (the archive, the
// manifest, the signature envelope and the images) with knobs for every
// way a package can be broken. Signs with the test keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/package/test_keys.h"

namespace pkggen {

// --- archive ---

struct Member {
  std::string name;
  std::string data;
  char type = '0';
  std::string prefix;  // the prefix field
  std::string link;    // the link name field
  // The raw text of the size field (12 bytes), in place of the data's size.
  std::optional<std::string> sizeField;
  // Bytes 257..264: magic and version.
  std::string magic = std::string("ustar\0" "00", 8);
  enum class Sum { Unsigned, Signed, Garbage } sum = Sum::Unsigned;
  // The raw text of the checksum field (8 bytes) in place of the usual one.
  std::optional<std::string> sumField;
  // A byte above 0x7F in the owner name, where signed and unsigned sums differ.
  bool highByte = false;
  // The byte that pads the data to the block.
  char pad = '\0';
};

// One 512-byte header block.
std::string Header(const Member& m);
// Members one after another, then `endBlocks` zero blocks.
std::string Tar(const std::vector<Member>& members, std::size_t endBlocks = 2);

// --- images ---

std::uint32_t Le32(std::string_view s, std::size_t at);
void PutLe32(std::string& s, std::size_t at, std::uint32_t v);

inline constexpr std::uint32_t kStack = 0x20041000;
inline constexpr std::uint32_t kReset = 0x10000101;

// A panel application of `size` bytes with a good vector table.
std::string RPApp(std::size_t size = 1024, std::uint32_t sp = kStack, std::uint32_t reset = kReset);
// The UF2 recovery image of an application.
std::string UF2(std::string_view app, std::uint32_t flags = 0x2000);

struct EspOptions {
  unsigned chip = 5;
  bool hash = false;
  int segmentsField = -1;  // the stated segment count; -1: the real one
  std::string trailer;     // bytes after the image
};
// An ESP32-C3 image of the given segments' data.
std::string EspImage(const std::vector<std::string>& segments, const EspOptions& o = {});
// A module application whose descriptor carries the version.
std::string EspApp(std::string_view version, bool hash = true, std::size_t tail = 100);
std::string Bootloader();

struct Partition {
  std::string label;
  unsigned type, subtype;
  std::uint32_t offset, size;
};
std::vector<Partition> DefaultPartitions();
std::string PartitionTable(const std::vector<Partition>& parts);
std::string OtaData();

// --- signatures ---

// The 64-byte signature (r then s) of the data by a test key.
std::string RawSignature(std::string_view data, std::string_view kid = testkeys::kSigner);
// The envelope text around a Base64 signature.
std::string Envelope(std::string_view kid, std::string_view sigBase64);
// A signed envelope of the data.
std::string Sign(std::string_view data, std::string_view kid = testkeys::kSigner);

// --- packages ---

struct Images {
  std::string bootloader, partitions, otadata, espApp, rpApp, uf2;
};

using Keys = std::vector<std::pair<std::string, std::string>>;

struct Package {
  explicit Package(std::string product = "vjk-kr4-system");

  std::string product;
  std::string release = "2.1.0";
  std::string espVersion = "1.4.0";
  std::string kr4Version = "2.1.0";
  std::string bundleID = "0f8c6c1e-3d5a-4b7e-9a21-5c6d7e8f9a0b";
  Images img;
  // Manifest keys replaced (a value) or dropped (nullopt); unknown keys are
  // added at the end.
  std::map<std::string, std::optional<std::string>> overrides;
  std::vector<std::string> extraLines;
  std::string kid = std::string(testkeys::kSigner);
  std::optional<std::string> signature;  // in place of a fresh one
  std::optional<std::string> manifestText;  // in place of the built one
  std::vector<Member> extraMembers;  // after the images
  std::size_t endBlocks = 2;

  Keys keys() const;
  std::string manifest() const;
  std::string sig() const;
  // manifest.txt, manifest.sig, then the images.
  std::vector<Member> members() const;
  std::string bytes() const;
};

// A small ZIP archive with one stored file.
std::string Zip(std::string_view name, std::string_view data);

}  // namespace pkggen
