// Two version texts in both orders: the firmware order is antisymmetric
// and the program order is never newer both ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "panel/newer_version.h"
#include "sysbundle/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t cut = text.find('\n');
  if (cut == std::string_view::npos) return 0;
  std::string_view a = text.substr(0, cut), b = text.substr(cut + 1);
  using sysbundle::Selection;
  if (a != b && sysbundle::numeric(a) && sysbundle::numeric(b)) {
    bool forward = sysbundle::Select(a, b, false) == Selection::install;
    bool back = sysbundle::Select(b, a, false) == Selection::keep_newer;
    if (forward != back) std::abort();
  }
  if (sysbundle::Select(a, b, true) == Selection::skip) std::abort();
  (void)sysbundle::AtLeast(a, b);
  if (panel::NewerVersion(a, b) && panel::NewerVersion(b, a)) std::abort();
  return 0;
}
