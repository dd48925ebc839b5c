// Any bytes as a complete reply: a value or one of the reply errors, never a
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kr4/errors.h"
#include "kr4/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = kr4::ParseReply(text);
  if (!r) {
    const auto& e = r.error();
    bool known = base::As<kr4::DeviceError>(e) != nullptr || base::As<kr4::Refused>(e) != nullptr ||
                 e.text().starts_with("malformed reply ");
    if (!known) std::abort();
    (void)kr4::IsConflict(e);
  }
  return 0;
}
