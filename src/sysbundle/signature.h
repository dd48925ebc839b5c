// The detached signature envelope and the built-in trusted keys.
//
// An envelope is one line of compact JSON {"alg":"ES256","kid":...,"sig":...}
// with an ECDSA P-256 signature (r then s, 64 bytes in standard Base64) over
// the SHA-256 of the signed bytes. Keys come only from the key folder built
// into the program ("keys/prod"); nothing adds one at run time.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace sysbundle {

inline constexpr std::string_view kSignatureInvalid = "Manifest signature is invalid or its key is not trusted";

// One file of the built-in key folder.
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};
// The built-in key folder. Each program links exactly one key set that
// defines it: the production keys, or for tests a test set or an empty one.
std::span<const EmbeddedFile> embeddedKeyFiles();

// The trust ring as the page shows it.
struct Trust {
  std::vector<std::string> Production;
  bool Development = false;
  std::vector<std::string> Local;
};
void to_json(base::Json& j, const Trust& t);

struct PkeyFree {
  void operator()(EVP_PKEY* k) const;
};
using PublicKey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// True when kid is a lower-case letter or digit followed by 2 to 40
// lower-case letters, digits or "-".
bool validKeyID(std::string_view kid);

// No error when the envelope is good; otherwise always the one error.
base::Status verifySignature(std::string_view signedBytes, std::string_view signature);
base::Status VerifySignature(std::string_view signedBytes, std::string_view signature);

// The usable key of the built-in file "<kid>.pub", or null.
PublicKey trustedKey(std::string_view kid);

// The usable production keys, sorted.
Trust TrustRing();

// Strict standard Base64 with padding; nullopt when the text is not the
// canonical encoding of its bytes.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

}  // namespace sysbundle
