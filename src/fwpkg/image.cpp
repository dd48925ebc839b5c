// The checks of the panel's application image and the UF2 decoder.
#include "base/format.h"
#include "fwpkg/package.h"
#include "sysbundle/le.h"
#include "sysbundle/rp2040.h"

namespace fwpkg {

namespace {

// Accepted size range of a panel image: at least 512 bytes and at most 2 MiB.
constexpr std::size_t kMinImage = 512;
constexpr std::size_t kMaxImage = 2 * 1024 * 1024;
using namespace sysbundle::rp2040;

using sysbundle::le32;

}  // namespace

base::Status CheckImage(std::string_view image) {
  if (image.size() < kMinImage) return base::Error("image too small");
  if (image.size() > kMaxImage) return base::Error("image larger than the RP2040 flash");
  // The initial stack pointer and the reset vector are read little-endian at the vector-table
  // offsets kStackAt and kResetAt.
  std::uint32_t sp = le32(image, kStackAt), reset = le32(image, kResetAt);
  if (!StackInRam(sp)) return base::Errorf("not an RP2040 image (stack pointer 0x%08X)", sp);
  if (!ResetInImage(reset, image.size())) {
    return base::Errorf("not an RP2040 image (reset vector 0x%08X)", reset);
  }
  return base::Ok();
}

base::Result<std::string> UF2Image(std::string_view uf2) {
  // Every UF2 block is 512 bytes, so the file must be a non-empty multiple of that.
  if (uf2.empty() || uf2.size() % 512 != 0) return base::Error("not a UF2 file (size)");
  std::uint64_t n = uf2.size() / 512;
  std::string out;
  // The reservation is capped near the 2 MiB limit plus one block, whatever block count the file
  // claims.
  out.reserve(std::min<std::uint64_t>(n, kMaxImage / 256 + 1) * 256);
  for (std::uint64_t k = 0; k < n; ++k) {
    std::string_view b = uf2.substr(k * 512, 512);
    if (le32(b, 0) != kUF2Magic0 || le32(b, 4) != kUF2Magic1 || le32(b, 508) != kUF2MagicEnd) {
      return base::Errorf("not a UF2 file (block %d)", k);
    }
    if ((le32(b, 8) & kUF2FamilyFlag) == 0 || le32(b, 28) != kFamily) {
      return base::Errorf("UF2 block %d is not for the RP2040", k);
    }
    // Each block must carry its own index, the total count and a 256-byte payload, so blocks
    // arrive in order with none missing.
    if (le32(b, 20) != k || le32(b, 24) != n || le32(b, 16) != 256) {
      return base::Errorf("UF2 block %d is out of sequence", k);
    }
    // Block k must target kFlashBase + 256 * k; for example block 3 targets kFlashBase + 0x300,
    // which keeps the output contiguous.
    std::uint64_t want = kFlashBase + 256 * k;
    if (le32(b, 12) != want) {
      return base::Errorf("UF2 block %d writes 0x%08X, expected a contiguous image from 0x10000000", k, le32(b, 12));
    }
    if (out.size() + 256 > kMaxImage) return base::Error("UF2 image larger than the RP2040 flash");
    // Each block contributes its bytes 32 to 287.
    out.append(b.substr(32, 256));
  }
  return out;
}

}  // namespace fwpkg
