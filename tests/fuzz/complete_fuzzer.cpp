// The completion rule on any received bytes. The first byte chooses a short
// (even) or long (odd) reply. A complete reply is always a suffix of the
// text that ends at its last byte, and a short one ends with ")".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/complete.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool isLong = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto reply = transport::Complete(text, isLong);
  if (reply) {
    if (reply->empty() || !text.ends_with(*reply)) std::abort();
    if (!isLong && !reply->ends_with(")")) std::abort();
  }
  return 0;
}
