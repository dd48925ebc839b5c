#include "base/digest.h"

#include <openssl/evp.h>

#include "base/text.h"

namespace base {

namespace {

std::string digestHex(std::string_view data, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr);
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace

std::string HexLower(std::string_view bytes) { return text::ToLower(text::HexUpper(bytes)); }

std::string Md5Hex(std::string_view data) { return digestHex(data, EVP_md5()); }

std::string Sha256Hex(std::string_view data) { return digestHex(data, EVP_sha256()); }

}  // namespace base
