// Any bytes as each kind of image: the first byte chooses the check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/digest.h"
#include "fwpkg/package.h"
#include "sysbundle/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // The rest after the first byte goes to one of five checks.
  switch (data[0] % 5) {
    case 0: {
      auto flat = fwpkg::UF2Image(bytes);
      // A UF2 image that is accepted must flatten to exactly half its size and to no more than
      // 2097152 bytes.
      if (flat && (flat->size() != bytes.size() / 2 || flat->size() > 2097152)) std::abort();
      break;
    }
    case 1:
      (void)sysbundle::image(bytes);
      break;
    case 2:
      (void)fwpkg::CheckImage(bytes);
      break;
    case 3: {
      sysbundle::Bundle b;
      b.Version = "1.4.0";
      // The same bytes stand in for all three images at once.
      b.Images = {{"p", "partition-table", 0, 0, "", bytes}, {"o", "ota-data", 0, 0, "", bytes},
                  {"a", "application", 0, 0, "", bytes}};
      (void)b.ValidateFlashContent();
      break;
    }
    default: {
      // The panel application and its recovery image, split by the second byte.
      std::size_t cut = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) * 16;
      std::string_view rest = bytes.substr(bytes.empty() ? 0 : 1);
      cut = cut > rest.size() ? rest.size() : cut;
      sysbundle::Bundle b;
      b.RPVersion = "1";
      // RPMD5 is the digest of exactly the rp-application bytes.
      b.RPMD5 = base::Md5Hex(rest.substr(0, cut));
      b.Images = {{"f", "rp-application", 0, 0, "", rest.substr(0, cut)},
                  {"u", "rp-recovery", 0, 0, "", rest.substr(cut)}};
      (void)b.validateRP();
    }
  }
  return 0;
}
