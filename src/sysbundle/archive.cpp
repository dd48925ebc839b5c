// The strict USTAR reading of a package file.
#include <algorithm>

#include "base/digest.h"
#include "sysbundle/archive.h"
#include "sysbundle/signature.h"

namespace sysbundle {

namespace {

// Three 512-byte blocks (1536 bytes): one header block plus the two zero end blocks.
constexpr std::size_t kMinPackage = 3 * kBlock;

bool allZero(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == 0; });
}

// Bytes [from, to) of a header block, as USTAR layout offsets.
std::string_view field(std::string_view block, std::size_t from, std::size_t to) {
  return block.substr(from, to - from);
}

}  // namespace

base::Error invalid(std::string_view text) { return base::Error(std::string(text)); }

// Example: "0001750\0" trims to "0001750" and reads 1000. A non-octal character, or a value above
// 32 bits, gives nullopt.
std::optional<std::uint32_t> octal(std::string_view f) {
  auto trim = [](char c) { return c == ' ' || c == 0; };
  while (!f.empty() && trim(f.front())) f.remove_prefix(1);
  while (!f.empty() && trim(f.back())) f.remove_suffix(1);
  std::uint64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

bool filename(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

bool lowerhex(std::string_view d) {
  return d.size() == 64 &&
         std::all_of(d.begin(), d.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

base::Result<Member> header(std::string_view block) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum counts its own eight bytes as spaces (32 each) and every other byte as
    // unsigned, as USTAR defines it.
    sum += (i >= 148 && i < 156) ? 32u : static_cast<unsigned char>(block[i]);
  }
  auto stored = octal(field(block, 148, 156));
  if (!stored || *stored != sum) return invalid("Invalid TAR header checksum");
  // Only the POSIX "ustar\0" magic with version "00" passes.
  if (field(block, 257, 263) != std::string_view("ustar\0", 6) || field(block, 263, 265) != "00") {
    return invalid("Not a valid POSIX USTAR bundle");
  }
  // Regular files only: type NUL or '0'.
  if (block[156] != 0 && block[156] != '0') return invalid("Unsupported TAR entry type");
  std::string_view nameField = field(block, 0, 100);
  std::size_t nul = nameField.find('\0');
  // The name must end with a NUL at byte 1 to 63. The link-name field and the path prefix must be
  // all zero, so no entry names a path or link.
  if (nul == std::string_view::npos || nul < 1 || nul > 63 || !allZero(field(block, 345, 500)) ||
      !allZero(field(block, 157, 257))) {
    return invalid("Unsupported TAR filename or path");
  }
  Member m{nameField.substr(0, nul), 0};
  auto size = octal(field(block, 124, 136));
  // The size is capped by kMaxPackage before any offset arithmetic uses it.
  if (!size || !filename(m.Name) || *size > kMaxPackage) return invalid("Invalid TAR filename or size");
  m.Size = *size;
  return m;
}

base::Result<Bundle> parse(std::shared_ptr<const std::string> bytes) {
  std::string_view data = bytes ? std::string_view(*bytes) : std::string_view();
  if (data.size() < kMinPackage || data.size() > kMaxPackage) return invalid("Package size outside allowed range");
  std::optional<Bundle> b;
  bool haveSig = false;
  std::vector<bool> seen;
  std::uint64_t pos = 0;
  for (;;) {
    // Each step starts at a block boundary, and an all-zero block ends the member list.
    if (data.size() - pos < kBlock) return invalid("Truncated archive");
    std::string_view block = data.substr(pos, kBlock);
    if (allZero(block)) break;
    auto m = header(block);
    if (!m) return m.error();
    std::uint64_t start = pos + kBlock;
    if (start + m->Size > data.size()) return invalid("Truncated member");
    // Example: a 700-byte member occupies two blocks (1024 bytes), and the 324 bytes after its
    // content must be zero.
    std::uint64_t padded = (m->Size + kBlock - 1) / kBlock * kBlock;
    if (start + padded > data.size() || !allZero(data.substr(start + m->Size, padded - m->Size))) {
      return invalid("Invalid or truncated TAR padding");
    }
    std::string_view content = data.substr(start, m->Size);
    pos = start + padded;
    // Member order is fixed: manifest.txt first, then manifest.sig (verified against the manifest
    // text), then the images.
    if (!b) {
      if (m->Name != "manifest.txt") return invalid("manifest.txt is not first");
      auto parsed = manifest(content);
      if (!parsed) return parsed.error();
      b = std::move(*parsed);
      seen.assign(b->Images.size(), false);
      continue;
    }
    if (!haveSig) {
      if (m->Name != "manifest.sig") return invalid("manifest.sig must follow manifest.txt");
      if (auto st = verifySignature(b->Manifest, content); !st) return st.error();
      b->Signature = content;
      haveSig = true;
      continue;
    }
    if (m->Name == "manifest.txt" || m->Name == "manifest.sig") return invalid("Duplicate manifest member");
    // A member whose name matches no image is skipped. A matching one must be new and must have
    // the stated size and SHA-256.
    for (std::size_t i = 0; i < b->Images.size(); ++i) {
      Image& im = b->Images[i];
      if (im.File != m->Name) continue;
      if (seen[i]) return invalid("Duplicate firmware member");
      if (m->Size != im.Size) return invalid("Firmware size mismatch");
      if (base::Sha256Hex(content) != im.SHA256) return invalid("Firmware SHA-256 mismatch");
      im.Data = content;
      seen[i] = true;
      break;
    }
  }
  // From pos on, there must be at least two blocks and only zeros, and the file size must be a
  // multiple of 512.
  if (!b || !haveSig || data.size() - pos < 2 * kBlock || !allZero(data.substr(pos)) || data.size() % kBlock != 0) {
    return invalid("Invalid archive end");
  }
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) return invalid("Missing firmware member");
  // The whole-file digest and the shared bytes are attached only after every member check passes.
  b->SHA256 = base::Sha256Hex(data);
  b->Bytes = std::move(bytes);
  // The panel image checks run last, after the signature and every digest.
  if (auto st = b->validateRP(); !st) return st.error();
  return std::move(*b);
}

base::Result<Bundle> Parse(std::shared_ptr<const std::string> data) {
  auto b = parse(data);
  // A failed read is reworded only when the bytes look like a ZIP. A successful read is returned
  // as is.
  if (!b && data && looksLikeZip(*data)) return invalid("Legacy ZIP .vjk package: use the ESP32-C3 USTAR firmware package");
  return b;
}

}  // namespace sysbundle
