#include "base/digest.h"

#include <openssl/evp.h>

namespace base {

namespace {

std::string digestHex(std::string_view data, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr);
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace

std::string HexLower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::string Md5Hex(std::string_view data) { return digestHex(data, EVP_md5()); }

std::string Sha256Hex(std::string_view data) { return digestHex(data, EVP_sha256()); }

}  // namespace base
