// Any bytes as a Wi-Fi module's answer: the nan rewrite, then the state,
// schema and preset decoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wifi/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string body = wifi::RewriteNaN(text);
  // Each rewrite turns 4 bytes into 5; nothing else changes.
  if (body.size() < text.size() || (body.size() - text.size()) * 4 > text.size()) std::abort();
  if (auto s = wifi::DecodeState(body)) {
    if (s->Panel.OwnershipEpoch < -1 || s->Panel.OwnershipEpoch > 4294967295LL) std::abort();
  }
  (void)wifi::DecodeSchema(body);
  (void)wifi::DecodePresets(body);
  return 0;
}
