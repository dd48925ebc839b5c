/*
 * Computes MD5 and SHA-256 digests with OpenSSL's one-shot EVP_Digest and the CRC-32 with zlib.
 * Md5Hex and Sha256Hex share digestHex and differ only in the EVP_MD they pass. The digest bytes
 * become lower-case hex through text::HexUpper followed by text::ToLower.
 */
#include "base/digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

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

std::uint32_t Crc32(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!data.empty()) {
    // zlib's crc32 takes a uInt length, so input longer than that type allows is fed in chunks.
    // Each chunk continues the running value, so the result equals a single call over all the
    // bytes.
    const auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), n);
    data.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

std::string HexLower(std::string_view bytes) { return text::ToLower(text::HexUpper(bytes)); }

std::string Md5Hex(std::string_view data) { return digestHex(data, EVP_md5()); }

std::string Sha256Hex(std::string_view data) { return digestHex(data, EVP_sha256()); }

}  // namespace base
