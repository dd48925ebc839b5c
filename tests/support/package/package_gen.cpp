/*
 * Builds the bytes of test firmware packages and their parts: tar-style archives, a panel
 * application with a vector table and its UF2 blocks, ESP-style images, a partition table, ECDSA
 * P-256 signature envelopes and a one-file ZIP. Package ties these together. keys() derives
 * manifest pairs from img and the version fields and then applies overrides. manifest() renders
 * those pairs, sig() signs the text, members() lists the manifest, the signature and the images,
 * and bytes() feeds that list to Tar. Every call recomputes from the current fields, so tests
 * change a field and then ask for bytes().
 */
#include "support/package/package_gen.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/digest.h"
#include "sysbundle/signature.h"

namespace pkggen {

namespace {

// Block size of the archive and of UF2; Tar pads each member's data to a multiple of it.
constexpr std::size_t kBlock = 512;

// Copies at most width bytes into the field at offset at and leaves the rest of the field as it
// was (zero in a fresh header); a text of exactly width bytes gets no terminator.
void put(std::string& block, std::size_t at, std::string_view text, std::size_t width) {
  std::memcpy(block.data() + at, text.data(), std::min(text.size(), width));
}

// Zero-padded octal of at least digits digits, e.g. octal(1024, 11) is "00000002000"; a value too
// wide gives more digits, which put then cuts to the field width.
std::string octal(std::uint64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", digits, static_cast<unsigned long long>(v));
  return buf;
}

// Repeatable filler: a linear congruential generator seeded from seed, taking the top 8 bits of
// each state, so equal size and seed always give equal bytes.
std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = 0x9E3779B9u ^ seed;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace

// Reads four bytes little-endian, byte at+3 highest; there is no bounds check, so the caller keeps
// at+4 within s.
std::uint32_t Le32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Overwrites four existing bytes, e.g. 0x12345678 becomes 78 56 34 12; the string never grows, so
// it must already reach at+4.
void PutLe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Fills a 512-byte header: fixed mode, owner ids and time; the size; type, link, magic, owner
// names and prefix from the member; then the checksum computed over the finished block.
std::string Header(const Member& m) {
  std::string h(kBlock, '\0');
  put(h, 0, m.name, 100);
  put(h, 100, "0000644", 8);
  put(h, 108, "0000000", 8);
  put(h, 116, "0000000", 8);
  // sizeField lets a test state a size that disagrees with the data; otherwise 11 octal digits,
  // with the zero already in the twelfth byte.
  put(h, 124, m.sizeField ? *m.sizeField : octal(m.data.size(), 11), 12);
  put(h, 136, "14707073040", 12);
  h[156] = m.type;
  put(h, 157, m.link, 100);
  put(h, 257, m.magic, 8);
  // highByte puts a byte above 0x7F in the owner name, so the signed and unsigned sums below
  // differ.
  put(h, 265, m.highByte ? "\xC3\xA9quipe" : "kr4", 32);
  put(h, 297, "kr4", 32);
  put(h, 345, m.prefix, 155);
  // The sum counts its own eight bytes as spaces, so this comes after every other field and before
  // the summing loop.
  std::memset(h.data() + 148, ' ', 8);
  std::uint32_t unsignedSum = 0;
  std::int32_t signedSum = 0;
  for (char c : h) {
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  std::string field;
  switch (m.sum) {
    case Member::Sum::Unsigned: field = octal(unsignedSum, 6); break;
    // The signed total is masked to 18 bits (six octal digits), so a negative total becomes its
    // two's-complement low bits; without bytes above 0x7F it equals the unsigned sum.
    case Member::Sum::Signed: field = octal(static_cast<std::uint32_t>(signedSum) & 0777777, 6); break;
    case Member::Sum::Garbage: field = "99x99"; break;
  }
  // Six digits, NUL, space: all 8 bytes. For Garbage the 5 characters plus these two leave byte
  // 155 as the space written earlier.
  field.push_back('\0');
  field.push_back(' ');
  put(h, 148, m.sumField ? *m.sumField : field, 8);
  return h;
}

// A member is its header, its data, then pad bytes up to the next 512 boundary. 700 data bytes get
// 324 pad bytes, and data already on a boundary gets none. endBlocks zero blocks close the
// archive.
std::string Tar(const std::vector<Member>& members, std::size_t endBlocks) {
  std::string out;
  for (const Member& m : members) {
    out += Header(m);
    out += m.data;
    if (m.data.size() % kBlock != 0) out.append(kBlock - m.data.size() % kBlock, m.pad);
  }
  out.append(endBlocks * kBlock, '\0');
  return out;
}

// Filler seeded by its own size, with sp and reset as words at 0x100 and 0x104. An app under 0x108
// bytes stays pure filler, because PutLe32 cannot grow it.
std::string RPApp(std::size_t size, std::uint32_t sp, std::uint32_t reset) {
  std::string app = pattern(size, static_cast<unsigned>(size));
  if (size >= 0x108) {
    PutLe32(app, 0x100, sp);
    PutLe32(app, 0x104, reset);
  }
  return app;
}

// One block per 256 app bytes, rounded up: 1024 bytes give 4 blocks and 1025 give 5, while an
// empty app gives none. Each block holds fixed words at 0, 4, 28 and 508, plus flags, an address
// stepping by 256 from 0x10000000, payload size, index and count.
std::string UF2(std::string_view app, std::uint32_t flags) {
  std::size_t n = (app.size() + 255) / 256;
  std::string out;
  for (std::size_t k = 0; k < n; ++k) {
    std::string b(kBlock, '\0');
    PutLe32(b, 0, 0x0A324655);
    PutLe32(b, 4, 0x9E5D5157);
    PutLe32(b, 8, flags);
    PutLe32(b, 12, static_cast<std::uint32_t>(0x10000000 + 256 * k));
    PutLe32(b, 16, 256);
    PutLe32(b, 20, static_cast<std::uint32_t>(k));
    PutLe32(b, 24, static_cast<std::uint32_t>(n));
    PutLe32(b, 28, 0xE48BFF56);
    // The last part may be shorter than 256; its unused payload bytes stay zero.
    std::string_view part = app.substr(k * 256, 256);
    std::memcpy(b.data() + 32, part.data(), part.size());
    PutLe32(b, 508, 0x0AB16F30);
    out += b;
  }
  return out;
}

// 24-byte header: byte 0 is 0xE9, byte 1 the segment count (or segmentsField), bytes 12-13 the
// chip id little-endian, byte 23 the hash flag. Each segment then gets an 8-byte load address and
// length, with addresses rising by 0x1000 from 0x3FC80000.
std::string EspImage(const std::vector<std::string>& segments, const EspOptions& o) {
  std::string img(24, '\0');
  img[0] = static_cast<char>(0xE9);
  img[1] = static_cast<char>(o.segmentsField >= 0 ? o.segmentsField : static_cast<int>(segments.size()));
  img[12] = static_cast<char>(o.chip & 0xFF);
  img[13] = static_cast<char>(o.chip >> 8);
  img[23] = o.hash ? 1 : 0;
  // The checksum starts at 0xEF and XORs the data bytes of every segment, not their 8-byte
  // headers.
  unsigned char sum = 0xEF;
  std::uint32_t load = 0x3FC80000;
  for (const std::string& s : segments) {
    std::string h(8, '\0');
    PutLe32(h, 0, load);
    PutLe32(h, 4, static_cast<std::uint32_t>(s.size()));
    img += h;
    img += s;
    for (char c : s) sum ^= static_cast<unsigned char>(c);
    load += 0x1000;
  }
  // Zero padding puts the checksum byte at the end of a 16-byte boundary, e.g. 396 bytes become
  // 399, then 400 with the sum. An image already on a boundary still grows by 16, e.g. 400 becomes
  // 416.
  std::size_t check = (img.size() / 16 + 1) * 16 - 1;
  img.resize(check, '\0');
  img.push_back(static_cast<char>(sum));
  // The SHA-256 covers everything through the checksum byte; the trailer comes after it and is
  // never hashed.
  if (o.hash) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(img.data(), img.size(), d, &n, EVP_sha256(), nullptr);
    img.append(reinterpret_cast<const char*>(d), 32);
  }
  return img + o.trailer;
}

std::string EspApp(std::string_view version, bool hash, std::size_t tail) {
  // The first segment's data begins at byte 0x20 of the image.
  std::string seg = pattern(256, 7);
  // A fixed word at the segment start. At 0x10 sits a 32-byte version field, zeroed first so a
  // short version is NUL-padded; a version of 32 bytes or more is cut with no terminator.
  PutLe32(seg, 0, 0xABCD5432);
  std::memset(seg.data() + 0x10, 0, 0x20);
  std::memcpy(seg.data() + 0x10, version.data(), std::min<std::size_t>(version.size(), 0x20));
  EspOptions o;
  o.hash = hash;
  return EspImage({seg, pattern(tail, 8)}, o);
}

// A one-segment image of 64 filler bytes with default options, so it has no hash.
std::string Bootloader() { return EspImage({pattern(64, 3)}); }

// Fields are label, type, subtype, offset, size; ota_1 begins where ota_0 ends, since 0x20000 +
// 0x1E0000 = 0x200000.
std::vector<Partition> DefaultPartitions() {
  return {{"nvs", 1, 2, 0x9000, 0x6000},
          {"phy_init", 1, 1, 0xF000, 0x1000},
          {"otadata", 1, 0, 0x10000, 0x2000},
          {"ota_0", 0, 0x10, 0x20000, 0x1E0000},
          {"ota_1", 0, 0x11, 0x200000, 0x1E0000}};
}

// 32-byte entries: marker bytes, type, subtype, offset and size little-endian, then a label cut or
// zero-padded to 16. The rest up to 3072 is 0xFF; past 96 entries the resize drops entries.
std::string PartitionTable(const std::vector<Partition>& parts) {
  std::string t;
  for (const Partition& p : parts) {
    std::string e(32, '\0');
    e[0] = static_cast<char>(0xAA);
    e[1] = 0x50;
    e[2] = static_cast<char>(p.type);
    e[3] = static_cast<char>(p.subtype);
    PutLe32(e, 4, p.offset);
    PutLe32(e, 8, p.size);
    std::memcpy(e.data() + 12, p.label.data(), std::min<std::size_t>(p.label.size(), 16));
    t += e;
  }
  t.resize(3072, static_cast<char>(0xFF));
  return t;
}

// 8192 bytes of 0xFF, the same as the 0x2000 size of the otadata entry.
std::string OtaData() { return std::string(8192, static_cast<char>(0xFF)); }

// Signs SHA-256 of data with kid's PEM key, yielding DER ECDSA, then left-pads r and s to 32 bytes
// each. The first DigestSign call only reports the maximum length; the second may set a shorter
// len, so len, not der.size(), goes to the parser.
std::string RawSignature(std::string_view data, std::string_view kid) {
  std::string_view pem = testkeys::PrivateKeyPem(kid);
  // An unknown kid throws instead of signing.
  if (pem.empty()) throw std::runtime_error("no test key " + std::string(kid));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string der(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
  std::string raw(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data() + 32), 32);
  ECDSA_SIG_free(sig);
  return raw;
}

// Plain concatenation, so kid and sigBase64 go in unescaped; the text ends with a newline.
std::string Envelope(std::string_view kid, std::string_view sigBase64) {
  return "{\"alg\":\"ES256\",\"kid\":\"" + std::string(kid) + "\",\"sig\":\"" + std::string(sigBase64) + "\"}\n";
}

// The envelope names the same kid whose key made the signature.
std::string Sign(std::string_view data, std::string_view kid) {
  return Envelope(kid, sysbundle::encodeBase64(RawSignature(data, kid)));
}

// Images are built once here: the app descriptor holds espVersion's value at this moment, so
// changing espVersion later changes only the esp.version key.
Package::Package(std::string p) : product(std::move(p)) {
  img.bootloader = Bootloader();
  img.partitions = PartitionTable(DefaultPartitions());
  img.otadata = OtaData();
  img.espApp = EspApp(espVersion);
  img.rpApp = RPApp();
  img.uf2 = UF2(img.rpApp);
}

// Pairs stay in insertion order: fixed keys, four flash entries, esp keys, then panel keys for
// every product except vjk-kr4-wifi. members() also leaves that product's firmware.bin and
// firmware.uf2 out.
Keys Package::keys() const {
  Keys k = {
      {"vjk.format", "1"},
      {"vjk.auth", "1"},
      {"vjk.product", product},
      {"vjk.release", release},
      {"vjk.bundle_id", bundleID},
      {"hardware.min", "1"},
      {"hardware.max", "1"},
      {"usb.format", "1"},
      {"flash.chip", "esp32c3"},
      {"flash.layout", "kr4-c3-4m-ota-v1"},
      {"flash.size", "4194304"},
      {"flash.count", "4"},
  };
  // data refers into img and lives only during this call.
  struct Flash {
    const char* file;
    const char* role;
    std::uint32_t offset;
    const std::string& data;
  };
  const Flash flash[] = {{"bootloader.bin", "bootloader", 0, img.bootloader},
                         {"partitions.bin", "partition-table", 0x8000, img.partitions},
                         {"otadata.bin", "ota-data", 0x10000, img.otadata},
                         {"app.bin", "application", 0x20000, img.espApp}};
  for (int n = 0; n < 4; ++n) {
    std::string pre = "flash." + std::to_string(n) + ".";
    k.push_back({pre + "file", flash[n].file});
    k.push_back({pre + "role", flash[n].role});
    k.push_back({pre + "offset", std::to_string(flash[n].offset)});
    k.push_back({pre + "size", std::to_string(flash[n].data.size())});
    k.push_back({pre + "sha256", base::Sha256Hex(flash[n].data)});
  }
  k.push_back({"esp.version", espVersion});
  k.push_back({"esp.file", "app.bin"});
  k.push_back({"esp.size", std::to_string(img.espApp.size())});
  k.push_back({"esp.sha256", base::Sha256Hex(img.espApp)});
  if (product != "vjk-kr4-wifi") {
    k.push_back({"system.format", "1"});
    k.push_back({"update.order", "kr4,esp"});
    k.push_back({"kr4.hardware", "vjk-kr4-rp2040-16m"});
    k.push_back({"kr4.version", kr4Version});
    k.push_back({"kr4.app.md5", base::Md5Hex(img.rpApp)});
    k.push_back({"compat.esp.min", "1.0.0"});
    k.push_back({"compat.kr4.min", "1.0.0"});
    k.push_back({"kr4.app.file", "firmware.bin"});
    k.push_back({"kr4.app.size", std::to_string(img.rpApp.size())});
    k.push_back({"kr4.app.sha256", base::Sha256Hex(img.rpApp)});
    k.push_back({"kr4.uf2.file", "firmware.uf2"});
    k.push_back({"kr4.uf2.size", std::to_string(img.uf2.size())});
    k.push_back({"kr4.uf2.sha256", base::Sha256Hex(img.uf2)});
  }
  // Overrides run in map key order against the first pair with that key: a value replaces it,
  // nullopt erases it, an unknown key with a value is appended, and an unknown key with nullopt
  // does nothing. break follows erase at once, so the iterator is not used after it.
  for (const auto& [key, value] : overrides) {
    bool found = false;
    for (auto it = k.begin(); it != k.end(); ++it) {
      if (it->first != key) continue;
      found = true;
      if (value) it->second = *value;
      else k.erase(it);
      break;
    }
    if (!found && value) k.push_back({key, *value});
  }
  return k;
}

// manifestText wins outright, ignoring keys, overrides and extraLines; otherwise one key=value
// line per pair, then extraLines, each newline-ended.
std::string Package::manifest() const {
  if (manifestText) return *manifestText;
  std::string text;
  for (const auto& [key, value] : keys()) text += key + "=" + value + "\n";
  for (const std::string& line : extraLines) text += line + "\n";
  return text;
}

// A set signature is returned as given; otherwise a fresh envelope over the current manifest text,
// so it follows manifestText and overrides.
std::string Package::sig() const { return signature ? *signature : Sign(manifest(), kid); }

// extraMembers go after the images, so a test can add duplicate or malformed entries at the end.
std::vector<Member> Package::members() const {
  std::string text = manifest();
  std::vector<Member> m = {{.name = "manifest.txt", .data = text}, {.name = "manifest.sig", .data = sig()}};
  m.push_back({.name = "bootloader.bin", .data = img.bootloader});
  m.push_back({.name = "partitions.bin", .data = img.partitions});
  m.push_back({.name = "otadata.bin", .data = img.otadata});
  m.push_back({.name = "app.bin", .data = img.espApp});
  if (product != "vjk-kr4-wifi") {
    m.push_back({.name = "firmware.bin", .data = img.rpApp});
    m.push_back({.name = "firmware.uf2", .data = img.uf2});
  }
  m.insert(m.end(), extraMembers.begin(), extraMembers.end());
  return m;
}

// Each call rebuilds and re-signs the whole package from the current fields.
std::string Package::bytes() const { return Tar(members(), endBlocks); }

// One stored (method 0) entry: local header, name, data, one central directory record and the end
// record. Compressed and uncompressed sizes both equal the data size, cut to 32 bits; the name
// length is cut to 16.
std::string Zip(std::string_view name, std::string_view data) {
  auto le16 = [](std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
  };
  auto le32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string out = std::string("PK\x03\x04", 4);
  le16(out, 10); le16(out, 0); le16(out, 0); le16(out, 0); le16(out, 0);
  le32(out, 0); le32(out, static_cast<std::uint32_t>(data.size())); le32(out, static_cast<std::uint32_t>(data.size()));
  le16(out, static_cast<std::uint16_t>(name.size())); le16(out, 0);
  out += name;
  out += data;
  // dir is the central directory's offset and dirSize its length; the end record needs both.
  std::uint32_t dir = static_cast<std::uint32_t>(out.size());
  out += std::string("PK\x01\x02", 4);
  le16(out, 20); le16(out, 10); le16(out, 0); le16(out, 0); le16(out, 0); le16(out, 0);
  le32(out, 0); le32(out, static_cast<std::uint32_t>(data.size())); le32(out, static_cast<std::uint32_t>(data.size()));
  le16(out, static_cast<std::uint16_t>(name.size())); le16(out, 0); le16(out, 0); le16(out, 0); le16(out, 0);
  le32(out, 0); le32(out, 0);
  out += name;
  std::uint32_t dirSize = static_cast<std::uint32_t>(out.size()) - dir;
  out += std::string("PK\x05\x06", 4);
  // Disk numbers 0, then one entry on this disk and one in total.
  le16(out, 0); le16(out, 0); le16(out, 1); le16(out, 1);
  le32(out, dirSize); le32(out, dir); le16(out, 0);
  return out;
}

}  // namespace pkggen
