/*
 * Computes MD5 through OpenSSL's one-shot EVP_Digest and writes each digest byte as two lower-case
 * hex digits, high nibble first; a failed digest gives an empty string.
 */
#include "sim/md5.h"

#include <openssl/evp.h>

namespace sim {

std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace sim
