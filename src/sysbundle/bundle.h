// sysbundle: the signed firmware package file (".vjk"), its manifest, the
// content checks of its images, the component envelopes built from it, the
// signature envelope with the built-in trusted keys, and the firmware
// version order.
//
// Threads: nothing here keeps state; every operation may run on any thread
// at the same time. No locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace sysbundle {

// The largest package file, and the largest envelope built from one.
inline constexpr std::size_t kMaxPackage = 8 * 1024 * 1024;
// The largest manifest a package or an envelope carries.
inline constexpr std::size_t kMaxManifest = 8192;

// One firmware member of a package.
struct Image {
  std::string File;
  // "bootloader", "partition-table", "ota-data", "application",
  // "rp-application" or "rp-recovery".
  std::string Role;
  std::uint32_t Offset = 0;  // flash address of a module image; 0 for the panel's
  std::uint32_t Size = 0;    // as the manifest states it
  std::string SHA256;        // as the manifest states it
  std::string_view Data;     // a view into the package bytes
};

void to_json(base::Json& j, const Image& im);

// A parsed package. Its views (image data, manifest, signature) point into
// Bytes, which the record shares, so a copy stays valid on its own.
struct Bundle {
  std::string Product;  // "vjk-kr4-system" or "vjk-kr4-wifi"
  std::string Release;
  std::string Version;  // the module application's version
  std::string RPVersion;
  std::string MinimumRP;
  std::string MinimumESP;
  std::string RPMD5;
  std::string ID;
  std::string Layout;
  std::vector<Image> Images;
  std::string SHA256;  // of the whole file
  std::string_view Manifest;
  std::string_view Signature;
  std::shared_ptr<const std::string> Bytes;

  // The panel images: sizes, vector table, MD5 and every UF2 block.
  base::Status validateRP() const;
  // The module images: ESP images, version descriptor, OTA data and the
  // partition table.
  base::Status ValidateFlashContent() const;

  // Component envelopes; selection bit 0 is the panel application, bit 1
  // the module application.
  base::Result<std::string> Envelope(std::uint8_t selection) const;
  base::Result<std::string> EnvelopeV2(std::uint8_t selection) const;

  bool Combined() const { return Product == kSystemProduct; }
  std::optional<std::string_view> RPApp() const { return role("rp-application"); }
  std::optional<std::string_view> RPUF2() const { return role("rp-recovery"); }
  std::optional<std::string_view> ESPApp() const { return role("application"); }
  // The data of the first image with the role.
  std::optional<std::string_view> role(std::string_view r) const;

  static constexpr std::string_view kSystemProduct = "vjk-kr4-system";
  static constexpr std::string_view kModuleProduct = "vjk-kr4-wifi";
};

void to_json(base::Json& j, const Bundle& b);

// Reads a package file strictly, checks its signature before any image and
// its panel images last. A ZIP file is refused with its own sentence.
base::Result<Bundle> Parse(std::shared_ptr<const std::string> data);

// The reading without the ZIP sentence.
base::Result<Bundle> parse(std::shared_ptr<const std::string> data);

// A refusal of a package, as a plain text error.
base::Error invalid(std::string_view text);

// True when the bytes open as a ZIP archive: an end-of-central-directory
// record whose directory lies inside the file and begins with an entry.
bool looksLikeZip(std::string_view data);

// One ESP32-C3 image: header, segments, checksum and optional digest.
base::Status image(std::string_view data);

}  // namespace sysbundle
