// Any bytes opened as a package file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/json.h"
#include "fwpkg/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The name is fixed, so only the bytes vary.
  auto p = fwpkg::Open("fuzz.vjk", std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size));
  if (p) {
    // An opened package must carry a Sys part and a non-empty App image before its view is written
    // as JSON.
    if (!p->Sys || p->App.empty()) std::abort();
    (void)base::Dump(base::Json(fwpkg::View(*p)));
  }
  return 0;
}
