// The signature envelope, its checks and the built-in trusted keys.
#include "sysbundle/signature.h"

#include <algorithm>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/text.h"

namespace sysbundle {

namespace {

// An envelope may be at most 256 bytes. A decoded signature must be exactly 64 bytes: r, then s.
constexpr std::size_t kMaxEnvelope = 256;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every refusal carries the same text, so callers cannot tell which check failed.
base::Error refused() { return base::Error(std::string(kSignatureInvalid)); }

const EmbeddedFile* keyFile(std::string_view name) {
  for (const EmbeddedFile& f : embeddedKeyFiles()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Returns the member's string only when the member exists and is a string; otherwise nullptr.
const std::string* stringMember(const base::Json& obj, std::string_view key) {
  const base::Json* m = base::FindCI(obj, key);
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// Turns the 64 raw bytes into two 32-byte big-endian integers, DER-encodes them as an ECDSA
// signature, then verifies it against a SHA-256 over data. After a successful ECDSA_SIG_set0, sig
// owns r and s; on failure they are freed here.
bool verifyDigest(EVP_PKEY* key, std::string_view data, std::string_view raw) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr) return false;
  auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return false;
  }
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(sig, &der);
  // sig is no longer needed once encoded. der is freed after verification.
  ECDSA_SIG_free(sig);
  if (derLen <= 0) return false;
  bool ok = false;
  if (EVP_MD_CTX* ctx = EVP_MD_CTX_new()) {
    ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx, der, static_cast<std::size_t>(derLen),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
  }
  OPENSSL_free(der);
  return ok;
}

}  // namespace

void PkeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

void to_json(base::Json& j, const Trust& t) {
  j = base::Json{{"production", t.Production}, {"development", t.Development}, {"local", t.Local}};
  if (t.Production.empty()) j["production"] = base::Json::array();
  if (t.Local.empty()) j["local"] = base::Json::array();
}

// Accepts 3 to 41 characters: a lower-case letter or digit first, then lower-case letters, digits
// or "-".
bool validKeyID(std::string_view kid) {
  auto lowerDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (kid.size() < 3 || kid.size() > 41 || !lowerDigit(kid.front())) return false;
  return std::all_of(kid.begin() + 1, kid.end(), [&](char c) { return lowerDigit(c) || c == '-'; });
}

// Each 3 input bytes become 4 characters, and a short final group is padded with "=". For example,
// "ab" packs to 0x616200, which gives "YWI=".
std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Each character adds 6 bits, and a byte is emitted whenever 8 bits are held. Up to two trailing
// "=" are stripped before decoding.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text.substr(0, text.size() - pad)) {
    std::size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Only the canonical text of the decoded bytes is accepted.
  if (encodeBase64(out) != text) return std::nullopt;
  return out;
}

// Files over 64 KiB are refused. Only the first PEM block is read.
PublicKey trustedKey(std::string_view kid) {
  const EmbeddedFile* f = keyFile(std::string(kid) + ".pub");
  if (f == nullptr || f->data.size() > 65536) return nullptr;
  BIO* bio = BIO_new_mem_buf(f->data.data(), static_cast<int>(f->data.size()));
  if (bio == nullptr) return nullptr;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  PublicKey key;
  if (PEM_read_bio(bio, &name, &header, &der, &len) == 1) {
    char* rest = nullptr;
    // After the read, this yields the unread remainder of the file, which may hold only
    // whitespace.
    long restLen = BIO_get_mem_data(bio, &rest);
    bool onlySpace = restLen <= 0 || base::text::TrimSpace(std::string_view(rest, static_cast<std::size_t>(restLen))).empty();
    const unsigned char* p = der;
    if (onlySpace) key.reset(d2i_PUBKEY(nullptr, &p, len));
    // DER bytes left over after the key is parsed also reject the key.
    if (key && p != der + len) key.reset();
    char group[64] = {};
    std::size_t groupLen = 0;
    // The key is kept only when it is an EC key on the prime256v1 curve.
    if (key && (!EVP_PKEY_is_a(key.get(), "EC") ||
                EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &groupLen) != 1 ||
                std::string_view(group, groupLen) != "prime256v1")) {
      key.reset();
    }
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  BIO_free(bio);
  return key;
}

base::Status verifySignature(std::string_view signedBytes, std::string_view signature) {
  if (signature.empty() || signature.size() > kMaxEnvelope) return refused();
  base::Json doc = base::ParseOrDiscarded(signature);
  if (!doc.is_object()) return refused();
  const std::string* alg = stringMember(doc, "alg");
  const std::string* kid = stringMember(doc, "kid");
  const std::string* sig = stringMember(doc, "sig");
  if (alg == nullptr || kid == nullptr || sig == nullptr || *alg != "ES256" || !validKeyID(*kid)) return refused();
  base::Json canonical = {{"alg", *alg}, {"kid", *kid}, {"sig", *sig}};
  // The envelope must be exactly the compact serialisation of these three members plus a newline.
  // Extra members, other spacing or a missing final newline are refused.
  if (canonical.dump() + "\n" != signature) return refused();
  auto raw = decodeBase64(*sig);
  if (!raw || raw->size() != kSignatureBytes) return refused();
  // The kid picks the built-in file "<kid>.pub". An unknown kid gets the same refusal as a bad
  // signature.
  PublicKey key = trustedKey(*kid);
  if (!key || !verifyDigest(key.get(), signedBytes, *raw)) return refused();
  return base::Ok();
}

base::Status VerifySignature(std::string_view signedBytes, std::string_view signature) {
  return verifySignature(signedBytes, signature);
}

// Fills only Production. Development stays false and Local stays empty.
Trust TrustRing() {
  Trust t;
  for (const EmbeddedFile& f : embeddedKeyFiles()) {
    if (!f.name.ends_with(".pub")) continue;
    std::string_view kid = f.name.substr(0, f.name.size() - 4);
    // A key file that fails trustedKey is left out of the list.
    if (validKeyID(kid) && trustedKey(kid)) t.Production.emplace_back(kid);
  }
  std::sort(t.Production.begin(), t.Production.end());
  return t;
}

}  // namespace sysbundle
