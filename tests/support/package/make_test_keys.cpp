// Makes the test key set when the tests are built and writes it as a C++
// source: the key folder (good P-256 keys and broken key files) and the
// private halves of the keys that can sign.
// Usage: make_test_keys <key folder.cpp> <private keys.cpp>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

struct Entry {
  std::string file;
  std::string data;
};
struct Private {
  std::string kid;
  std::string pem;
};

EVP_PKEY* makeKey(const char* type, const char* arg) {
  if (std::string(type) == "RSA") return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", arg);
}

std::string publicPem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(b, k);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string out(p, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

std::string privatePem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string out(p, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

std::string literal(const std::string& s) {
  std::string out = "std::string_view(\"";
  char buf[8];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  }
  return out + "\", " + std::to_string(s.size()) + ")";
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::vector<Entry> files;
  std::vector<Private> privates;
  auto p256 = [&](const std::string& kid) {
    EVP_PKEY* k = makeKey("EC", "P-256");
    privates.push_back({kid, privatePem(k)});
    std::string pub = publicPem(k);
    EVP_PKEY_free(k);
    return pub;
  };
  // Usable keys; the type line of a PEM block is not looked at.
  files.push_back({"vjk-kr4-test-1.pub", p256("vjk-kr4-test-1")});
  files.push_back({"vjk-kr4-test-2.pub", p256("vjk-kr4-test-2")});
  files.push_back({"type-foo.pub", replaceAll(p256("type-foo"), "PUBLIC KEY", "FOO")});
  // Broken key files: their keys can sign, but the files do not load.
  std::string twice = p256("two-blocks");
  files.push_back({"two-blocks.pub", twice + twice});
  files.push_back({"trailing-text.pub", p256("trailing-text") + "not a key\n"});
  files.push_back({"Upper-Case.pub", p256("Upper-Case")});
  EVP_PKEY* p384 = makeKey("EC", "P-384");
  files.push_back({"p384-key.pub", publicPem(p384)});
  EVP_PKEY_free(p384);
  EVP_PKEY* rsa = makeKey("RSA", nullptr);
  files.push_back({"rsa-key.pub", publicPem(rsa)});
  // A private key under a public key's type line: not a PKIX public key.
  std::string notSpki = privatePem(rsa);
  notSpki = replaceAll(notSpki, "PRIVATE KEY", "PUBLIC KEY");
  files.push_back({"not-spki.pub", notSpki});
  EVP_PKEY_free(rsa);
  files.push_back({"README.txt", "Test keys, made when the tests are built.\n"});

  std::ofstream folder(argv[1], std::ios::trunc);
  folder << "// Made by make_test_keys when the tests are built.\n#include \"sysbundle/signature.h\"\n\n"
            "namespace sysbundle {\nnamespace {\nconst EmbeddedFile kFiles[] = {\n";
  for (const Entry& e : files) folder << "    {\"" << e.file << "\", " << literal(e.data) << "},\n";
  folder << "};\n}  // namespace\n\nstd::span<const EmbeddedFile> embeddedKeyFiles() { return kFiles; }\n\n"
            "}  // namespace sysbundle\n";
  std::ofstream signers(argv[2], std::ios::trunc);
  signers << "// Made by make_test_keys when the tests are built.\n#include \"support/package/test_keys.h\"\n\n"
             "namespace testkeys {\n\nstd::string_view PrivateKeyPem(std::string_view kid) {\n";
  for (const Private& p : privates) {
    signers << "  if (kid == \"" << p.kid << "\") return " << literal(p.pem) << ";\n";
  }
  signers << "  return {};\n}\n\n}  // namespace testkeys\n";
  return folder && signers ? 0 : 1;
}
