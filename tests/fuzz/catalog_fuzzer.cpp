// The release catalogue reader with the firmware and installer checks, and
// the source, location and redirect rules over the same bytes. Whatever
// they accept stays inside the catalogue folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "online/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const online::Client client = online::New("fuzz").For({"https://u.example:8443/m", "production"}, "firmware");
  if (auto m = online::DecodeManifest(text)) {
    if (auto checked = online::checkFirmware(client, *m); checked && checked->Firmware()) {
      auto url = client.Resolve(checked->Firmware()->URL);
      if (!url || !url->starts_with(client.Base)) std::abort();
    }
    if (auto d = online::pickDesktop(client, *m, "linux", "amd64"); d && *d) {
      if (!(*d)->URL.starts_with(client.Base)) std::abort();
    }
  }
  if (auto norm = online::Source::Normalize({std::string(text), "production"})) {
    auto again = online::Source::Normalize(*norm);
    if (!again || !(*again == *norm)) std::abort();
  }
  if (auto url = client.Resolve(text); url && (!url->starts_with(client.Base) || url->find("..") != std::string::npos)) {
    std::abort();
  }
  if (client.checkRedirect(text, 1) && !base::text::EqualFold(text.substr(0, 8), "https://")) std::abort();
  return 0;
}
