// Any bytes as a signature envelope over fixed data, and as Base64 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sysbundle/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto st = sysbundle::verifySignature("vjk.format=1\n", text);
  if (!st && st.error().text() != sysbundle::kSignatureInvalid) std::abort();
  if (auto raw = sysbundle::decodeBase64(text); raw && sysbundle::encodeBase64(*raw) != text) std::abort();
  return 0;
}
