// The content checks of a package's images: the panel's application and
// recovery images, and the module's flash images.
#include <algorithm>
#include <cstring>
#include <set>

#include <openssl/evp.h>

#include "base/digest.h"
#include "sysbundle/bundle.h"
#include "sysbundle/le.h"
#include "sysbundle/rp2040.h"

namespace sysbundle {

namespace {

using namespace rp2040;
// The word that must sit at offset 0x20 of an application image; ValidateFlashContent checks it
// before it reads the version text at 0x30.
constexpr std::uint32_t kAppDescriptorMagic = 0xABCD5432;

// One entry of the only accepted partition layout. partitionTable accepts a table entry only when
// its label, type, subtype, offset and size all equal one of these rows.
struct Partition {
  std::string_view label;
  unsigned type, subtype;
  std::uint32_t offset, size;
};
// Each label must appear exactly once in the table, with exactly these values.
constexpr Partition kPartitions[] = {
    {"nvs", 1, 2, 0x9000, 0x6000},
    {"phy_init", 1, 1, 0xF000, 0x1000},
    {"otadata", 1, 0, 0x10000, 0x2000},
    {"ota_0", 0, 0x10, 0x20000, 0x1E0000},
    {"ota_1", 0, 0x11, 0x200000, 0x1E0000},
};

// Removes only trailing NUL padding, so "1.2\0\0" becomes "1.2". A NUL followed by other text is
// kept and makes the later comparison fail.
std::string_view trimNul(std::string_view s) {
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

// Reads 32-byte entries from the start and stops at the first entry whose leading 16-bit word is
// not 0x50AA, or that would run past the end. Bytes after that point are not examined. Within an
// entry, the type is at +2, the subtype at +3, the offset at +4, the size at +8, and the label at
// +12 (16 bytes, NUL-trimmed).
base::Status partitionTable(std::string_view t) {
  std::set<std::string_view> seen;
  for (std::size_t at = 0; at + 32 <= t.size() && le16(t, at) == 0x50AA; at += 32) {
    std::string_view label = trimNul(t.substr(at + 12, 16));
    auto type = static_cast<unsigned char>(t[at + 2]), subtype = static_cast<unsigned char>(t[at + 3]);
    const Partition* p = nullptr;
    for (const Partition& k : kPartitions) {
      if (k.label == label) p = &k;
    }
    // An unknown label, a repeated label, or any one field that differs rejects the whole table.
    if (p == nullptr || seen.contains(label) || p->type != type || p->subtype != subtype ||
        p->offset != le32(t, at + 4) || p->size != le32(t, at + 8)) {
      return base::Error("Partition table does not match supported layout");
    }
    seen.insert(label);
  }
  // Each accepted entry has a distinct kPartitions label, so a count equal to the table's length
  // means every partition was present. A table that stops early fails here.
  if (seen.size() != std::size(kPartitions)) return base::Error("Required partitions missing");
  return base::Ok();
}

}  // namespace

base::Status image(std::string_view d) {
  // The segment count comes from byte 1. It is read only when the 24-byte header is present.
  unsigned segments = d.size() < 24 ? 0 : static_cast<unsigned char>(d[1]);
  if (d.size() < 24 || static_cast<unsigned char>(d[0]) != 0xE9 || segments < 1 || segments > 16 ||
      le16(d, 12) != 5) {
    return base::Error("Not an ESP32-C3 application image");
  }
  // The checksum starts at 0xEF and XORs every data byte of every segment, but not the 8-byte
  // segment headers.
  unsigned char sum = 0xEF;
  std::uint64_t pos = 24;
  for (unsigned s = 0; s < segments; ++s) {
    // Each step has checked that pos stays within d.size(), so comparing the remaining count with
    // the needed count cannot wrap.
    if (d.size() - pos < 8) return base::Error("Truncated ESP image");
    std::uint64_t len = le32(d, pos + 4);
    pos += 8;
    if (d.size() - pos < len) return base::Error("Truncated ESP segment");
    for (char c : d.substr(pos, len)) sum ^= static_cast<unsigned char>(c);
    pos += len;
  }
  // The checksum byte is the last byte of the 16-byte block that follows the segments. For
  // example, pos 40 gives (2+1)*16-1 = 47, and pos 48 gives 63, so at least one padding byte
  // always comes before it.
  std::uint64_t check = (pos / 16 + 1) * 16 - 1;
  if (check >= d.size() || static_cast<unsigned char>(d[check]) != sum) {
    return base::Error("ESP image checksum mismatch");
  }
  std::uint64_t end = check + 1;
  // When header byte 23 is 1, exactly 32 bytes must follow the checksum block, and they must equal
  // the SHA-256 of every byte up to and including the checksum. Otherwise the image must end at
  // the checksum block.
  if (d[23] == 1) {
    if (d.size() - end != 32) return base::Error("ESP image digest size mismatch");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(d.data(), end, digest, &n, EVP_sha256(), nullptr);
    if (std::memcmp(digest, d.data() + end, 32) != 0) return base::Error("ESP image digest mismatch");
  } else if (d.size() != end) {
    return base::Error("Unexpected ESP image trailer");
  }
  return base::Ok();
}

// Returns Ok without checks when there is no RP version. manifest leaves it empty for the module
// product.
base::Status Bundle::validateRP() const {
  if (RPVersion.empty()) return base::Ok();
  // A missing image becomes an empty view, which then fails the size check.
  std::string_view app = RPApp().value_or(std::string_view()), uf2 = RPUF2().value_or(std::string_view());
  // Each 512-byte UF2 block carries 256 application bytes. A 0x108-byte application gives
  // (264+255)/256 = 2 blocks, so the UF2 must be 1024 bytes.
  std::uint64_t blocks = (app.size() + 255) / 256;
  // The 0x108 minimum keeps both vector words, at 0x100 and 0x104, inside the application.
  if (app.size() < 0x108 || uf2.size() != blocks * 512) return base::Error("Invalid RP image sizes");
  std::uint32_t sp = le32(app, kStackAt), reset = le32(app, kResetAt);
  if (!StackInRam(sp) || sp % 4 != 0 || !ResetInImage(reset, app.size())) {
    return base::Error("Invalid RP vector table");
  }
  // Compared as text with the manifest's RPMD5 value, so the two must match character for
  // character.
  if (base::Md5Hex(app) != RPMD5) return base::Error("RP MD5 mismatch");
  // Block k must target kFlashBase + 256*k, carry 256 bytes, be numbered k and state the total
  // block count. For example, block 3 targets 0x10000300.
  for (std::uint64_t k = 0; k < blocks; ++k) {
    std::string_view b = uf2.substr(k * 512, 512);
    if (le32(b, 0) != kUF2Magic0 || le32(b, 4) != kUF2Magic1 || le32(b, 8) != kUF2FamilyFlag ||
        le32(b, 12) != kFlashBase + 256 * k || le32(b, 16) != 256 || le32(b, 20) != k || le32(b, 24) != blocks ||
        le32(b, 28) != kFamily || le32(b, 508) != kUF2MagicEnd) {
      return base::Error("Invalid RP UF2 block");
    }
    // The last slice may be shorter than 256 bytes, and the rest of its payload must be zero. For
    // a 264-byte application, block 1 holds 8 bytes, then 248 zeros.
    std::string_view part = app.substr(k * 256, 256);
    std::string_view payload = b.substr(32, 256);
    if (payload.substr(0, part.size()) != part ||
        !std::all_of(payload.begin() + part.size(), payload.end(), [](char c) { return c == 0; })) {
      return base::Error("RP BIN and UF2 differ");
    }
  }
  return base::Ok();
}

// Only the four flash roles are examined here; images with any other role pass unchecked.
base::Status Bundle::ValidateFlashContent() const {
  for (const Image& im : Images) {
    if (im.Role == "bootloader" || im.Role == "application") {
      // The inner error is wrapped, with the role prefixed to its text.
      if (auto st = image(im.Data); !st) return base::Error::Wrap(im.Role + ": " + st.error().text(), st.error());
      if (im.Role == "bootloader") continue;
      // 80 bytes cover the magic word at 0x20 and the 32-byte version field at 0x30, whose
      // NUL-trimmed text must equal the manifest's Version.
      if (im.Data.size() < 80 || le32(im.Data, 0x20) != kAppDescriptorMagic ||
          trimNul(im.Data.substr(0x30, 0x20)) != Version) {
        return base::Error("Application version descriptor does not match manifest");
      }
    } else if (im.Role == "ota-data") {
      // Every byte must be 0xFF. Empty data also passes this test.
      if (!std::all_of(im.Data.begin(), im.Data.end(), [](char c) { return static_cast<unsigned char>(c) == 0xFF; })) {
        return base::Error("OTA initialization must be erased bytes");
      }
    } else if (im.Role == "partition-table") {
      if (auto st = partitionTable(im.Data); !st) return st;
    }
  }
  return base::Ok();
}

// The first image with the role wins. An absent role yields nullopt rather than an empty view.
std::optional<std::string_view> Bundle::role(std::string_view r) const {
  for (const Image& im : Images) {
    if (im.Role == r) return im.Data;
  }
  return std::nullopt;
}

void to_json(base::Json& j, const Image& im) {
  j = base::Json{{"file", im.File}, {"role", im.Role}, {"offset", im.Offset}, {"size", im.Size}, {"sha256", im.SHA256}};
}

// Optional keys are written only when non-empty, so a module bundle's JSON has no rp_version or
// rp_md5.
void to_json(base::Json& j, const Bundle& b) {
  j = base::Json{{"product", b.Product}, {"release", b.Release}, {"version", b.Version}};
  auto optional = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  optional("rp_version", b.RPVersion);
  optional("minimum_rp", b.MinimumRP);
  optional("minimum_esp", b.MinimumESP);
  optional("rp_md5", b.RPMD5);
  j["id"] = b.ID;
  j["layout"] = b.Layout;
  j["images"] = b.Images;
  j["sha256"] = b.SHA256;
}

}  // namespace sysbundle
