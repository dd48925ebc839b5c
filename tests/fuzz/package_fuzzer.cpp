// Any bytes as a package file: a bundle or one of the reading's phrases,
// never a crash; a bundle's views lie inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/json.h"
#include "sysbundle/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto b = sysbundle::Parse(bytes);
  if (!b) {
    if (b.error().text().empty()) std::abort();
    return 0;
  }
  const char* lo = bytes->data();
  const char* hi = lo + bytes->size();
  for (const auto& im : b->Images) {
    if (im.Data.size() != im.Size || im.Data.data() < lo || im.Data.data() + im.Data.size() > hi) std::abort();
  }
  (void)base::Dump(base::Json(*b));
  (void)b->ValidateFlashContent();
  (void)b->EnvelopeV2(3);
  return 0;
}
