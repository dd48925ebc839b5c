// Any bytes as a capability reply, an identity and a field lookup; the JSON
// form of what was read must serialise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "kr4/device_caps.h"
#include "kr4/field.h"
#include "kr4/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kr4::ParseCaps(text);
  (void)base::Dump(base::Json(parsed.Caps));
  (void)parsed.Caps.UsbBulkV2();
  (void)kr4::ParseIdentity(text);
  (void)kr4::Field(text, "mode");
  return 0;
}
