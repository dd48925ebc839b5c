// Any text as a package manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sysbundle/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto b = sysbundle::manifest(text);
  if (b) {
    // A manifest that reads must list exactly 4 images for product vjk-kr4-wifi and 6 for any
    // other product.
    if (b->Images.size() != (b->Product == "vjk-kr4-wifi" ? 4u : 6u)) std::abort();
    for (const auto& im : b->Images) {
      // Each image also needs a file name and a SHA256 that pass these checks.
      if (!sysbundle::filename(im.File) || !sysbundle::lowerhex(im.SHA256)) std::abort();
    }
  }
  return 0;
}
