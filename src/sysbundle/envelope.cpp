// The component envelopes that carry a package's manifest (and signature)
// with the selected application images to the Wi-Fi module.
#include <cstring>

#include "sysbundle/bundle.h"

namespace sysbundle {

namespace {

constexpr std::size_t kHeader = 16;
constexpr std::size_t kMaxSignature = 256;

void putLe32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

// The header of either form, the manifest, the signature (when given) and
// the selected images, built in one buffer. With write false only the checks
// run and the answer is empty.
base::Result<std::string> build(const Bundle& b, std::uint8_t selection, std::string_view magic,
                                std::optional<std::string_view> signature, bool write = true) {
  if (selection == 0 || selection > 3) return base::Error("nothing selected");
  if (b.Manifest.empty() || b.Manifest.size() > kMaxManifest) return base::Error("invalid manifest");
  std::optional<std::string_view> rp, esp;
  if (selection & 1) {
    rp = b.RPApp();
    if (!rp) return base::Error("the package has no panel firmware");
  }
  if (selection & 2) esp = b.ESPApp();
  std::uint64_t total = kHeader + b.Manifest.size() + (signature ? signature->size() : 0) +
                        (rp ? rp->size() : 0) + (esp ? esp->size() : 0);
  if (total > kMaxPackage) return base::Error("envelope too large");
  if (!write) return std::string();
  std::string out(kHeader, '\0');
  out.reserve(total);
  std::memcpy(out.data(), magic.data(), 4);
  putLe32(out, 4, static_cast<std::uint32_t>(b.Manifest.size()));
  out[8] = static_cast<char>(selection);
  if (signature) putLe32(out, 12, static_cast<std::uint32_t>(signature->size()));
  out.append(b.Manifest);
  if (signature) out.append(*signature);
  if (rp) out.append(*rp);
  if (esp) out.append(*esp);
  return out;
}

}  // namespace

base::Result<std::string> Bundle::Envelope(std::uint8_t selection) const {
  return build(*this, selection, "K4C1", std::nullopt);
}

base::Result<std::string> Bundle::EnvelopeV2(std::uint8_t selection) const {
  if (Signature.empty() || Signature.size() > kMaxSignature) return base::Error("the package is not signed");
  // The unsigned form's checks come first, so its errors win.
  if (auto v1 = build(*this, selection, "K4C1", std::nullopt, false); !v1) return v1.error();
  return build(*this, selection, "K4C2", Signature);
}

}  // namespace sysbundle
