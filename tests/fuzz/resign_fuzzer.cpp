// Any text as the manifest of a package that is signed with a test key
// around the generator's images, so the reading goes past the signature:
// the manifest's keys, the images, the opening and the envelopes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fwpkg/package.h"
#include "support/package/package_gen.h"
#include "sysbundle/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pkggen::Package images;
  std::string manifest(reinterpret_cast<const char*>(data), size);
  if (manifest.size() > 8192) return 0;
  auto members = images.members();
  members[0].data = manifest;
  members[1].data = pkggen::Sign(manifest);
  auto bytes = std::make_shared<const std::string>(pkggen::Tar(members));
  auto b = sysbundle::Parse(bytes);
  if (b) {
    (void)b->ValidateFlashContent();
    for (std::uint8_t sel = 0; sel <= 4; ++sel) {
      (void)b->Envelope(sel);
      (void)b->EnvelopeV2(sel);
    }
  }
  auto p = fwpkg::Open("fuzz.vjk", bytes);
  if (p && !p->Sys) std::abort();
  return 0;
}
