// Reading whole package files made by the generator.
#include <functional>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "support/package/package_gen.h"
#include "sysbundle/archive.h"
#include "sysbundle/bundle.h"

namespace {

using pkggen::Member;

// Parse wraps the bytes in a shared const string so the bundle's views can point into storage that
// outlives this call. The string is moved into that storage, not copied.
base::Result<sysbundle::Bundle> Parse(std::string bytes) {
  return sysbundle::Parse(std::make_shared<const std::string>(std::move(bytes)));
}

// PackageError returns the empty string when the bytes parse and the error text when they do not,
// so each tamper case can be checked by its phrase alone. A package that parses never matches any
// tamper phrase.
std::string PackageError(std::string bytes) {
  auto b = Parse(std::move(bytes));
  return b ? "" : b.error().text();
}

// The package's members changed by f, then archived.
std::string WithMembers(const std::function<void(std::vector<Member>&)>& f, std::size_t endBlocks = 2) {
  // Each caller starts from the default package's members, so a change made by f is the only
  // difference from a valid package. endBlocks goes straight to pkggen::Tar: the tests pass 0, 1,
  // 2 or 3, and only the form with 1 is refused as "Invalid archive end".
  pkggen::Package p;
  auto m = p.members();
  f(m);
  return pkggen::Tar(m, endBlocks);
}

// Named returns a reference so the caller can edit the member inside the vector in place. A
// missing name throws, and GoogleTest reports the uncaught exception as a test failure.
Member& Named(std::vector<Member>& m, std::string_view name) {
  for (Member& x : m) {
    if (x.name == name) return x;
  }
  throw std::runtime_error("no member");
}

TEST(PackageTest, AValidPackageGivesTheExactBundle) {
  pkggen::Package p;
  // The generator's own signature is attached here, so parsing must pass every check. The
  // signature is also compared later through b->Signature.
  p.signature = p.sig();
  std::string bytes = p.bytes();
  auto b = Parse(bytes);
  ASSERT_TRUE(b) << b.error().text();
  // The size and SHA-256 in each expected image entry come from the generator's own image bytes.
  // Any change to those bytes therefore moves the expectation with them.
  auto image = [](const char* file, const char* role, std::uint32_t offset, const std::string& data) {
    return base::Json{{"file", file}, {"role", role}, {"offset", offset}, {"size", data.size()},
                      {"sha256", base::Sha256Hex(data)}};
  };
  // The top-level sha256 covers the whole package file, while rp_md5 covers only the rp
  // application image. The six images are expected in the order listed.
  base::Json want = {
      {"product", "vjk-kr4-system"},
      {"release", "2.1.0"},
      {"version", "1.4.0"},
      {"rp_version", "2.1.0"},
      {"minimum_rp", "1.0.0"},
      {"minimum_esp", "1.0.0"},
      {"rp_md5", base::Md5Hex(p.img.rpApp)},
      {"id", p.bundleID},
      {"layout", "kr4-c3-4m-ota-v1"},
      {"images",
       {image("bootloader.bin", "bootloader", 0, p.img.bootloader),
        image("partitions.bin", "partition-table", 0x8000, p.img.partitions),
        image("otadata.bin", "ota-data", 0x10000, p.img.otadata), image("app.bin", "application", 0x20000, p.img.espApp),
        image("firmware.bin", "rp-application", 0, p.img.rpApp), image("firmware.uf2", "rp-recovery", 0, p.img.uf2)}},
      {"sha256", base::Sha256Hex(bytes)},
  };
  EXPECT_EQ(base::Json(*b), want);
  EXPECT_EQ(b->Manifest, p.manifest());
  EXPECT_EQ(b->Signature, p.sig());
  EXPECT_EQ(b->RPApp(), p.img.rpApp);
  EXPECT_EQ(b->RPUF2(), p.img.uf2);
  EXPECT_EQ(b->ESPApp(), p.img.espApp);
  // The default package is combined. The module-only package in the next test is not.
  EXPECT_TRUE(b->Combined());
  // The views point into the shared bytes, which a copy keeps alive.
  sysbundle::Bundle copy = *b;
  b = base::Error("gone");
  EXPECT_EQ(copy.RPApp(), p.img.rpApp);
}

TEST(PackageTest, AModuleOnlyPackageParses) {
  // A package built under the wifi product name has four images, no rp_version field, and is not
  // Combined.
  pkggen::Package p("vjk-kr4-wifi");
  auto b = Parse(p.bytes());
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_FALSE(b->Combined());
  EXPECT_EQ(b->Images.size(), 4u);
  EXPECT_FALSE(base::Json(*b).contains("rp_version"));
}

TEST(PackageTest, EveryTamperIsRefusedWithItsPhrase) {
  struct Case {
    std::string phrase;
    std::function<std::string()> bytes;
  };
  // extra appends one member after the standard ones. header edits raw header fields of
  // otadata.bin only. Both return lambdas, so every case builds its bytes when it runs.
  auto extra = [](Member m) {
    return [m] { return WithMembers([&](std::vector<Member>& ms) { ms.push_back(m); }); };
  };
  auto header = [&](std::function<void(Member&)> f) {
    return [f] { return WithMembers([&](std::vector<Member>& ms) { f(Named(ms, "otadata.bin")); }); };
  };
  // valid is the default package, used as the base for the truncation and trailing-byte cases.
  const std::string valid = pkggen::Package().bytes();
  // 1536 and 8388608 zero bytes get past the size check and fail later at the archive end. Sizes
  // 1535 and 8388609 are refused at once, so the accepted range is 1536 to 8388608 bytes
  // inclusive.
  const std::vector<Case> cases = {
      {"Package size outside allowed range", [] { return std::string(1535, '\0'); }},
      {"Package size outside allowed range", [] { return std::string(8388609, '\0'); }},
      {"Truncated archive",
       [] {
         pkggen::Package p;
         auto m = p.members();
         // Only two members are archived, with no end blocks. The 100 zero bytes after them are
         // too few to make a 512-byte header block.
         m.resize(2);
         return pkggen::Tar(m, 0) + std::string(100, '\0');
       }},
      {"Truncated member", [&] { return valid.substr(0, valid.size() - 1024 - 100); }},
      {"Invalid or truncated TAR padding", extra({.name = "notes.txt", .data = "hello", .pad = 'x'})},
      {"Invalid or truncated TAR padding",
       [] {
         // notes.txt holds 5 bytes padded out to 512, and no end blocks follow. Cutting 100 bytes
         // therefore removes part of that padding.
         std::string b = WithMembers([](auto& ms) { ms.push_back({.name = "notes.txt", .data = "hello"}); }, 0);
         return b.substr(0, b.size() - 100);
       }},
      {"Invalid TAR header checksum", header([](Member& m) { m.sum = Member::Sum::Garbage; })},
      {"Invalid TAR header checksum", header([](Member& m) {
         // A header with a high byte is summed differently by signed and unsigned byte arithmetic.
         // The signed sum is refused here, while ArchiveFormsThatRead accepts the unsigned sum for
         // the same byte.
         m.sum = Member::Sum::Signed;
         m.highByte = true;
       })},
      {"Not a valid POSIX USTAR bundle", header([](Member& m) { m.magic = std::string("ustar  \0", 8); })},
      {"Not a valid POSIX USTAR bundle", header([](Member& m) { m.magic = std::string("ustar\0" "01", 8); })},
      {"Unsupported TAR entry type", header([](Member& m) { m.type = '5'; })},
      {"Unsupported TAR entry type", header([](Member& m) { m.type = 'L'; })},
      {"Unsupported TAR filename or path", extra({.name = std::string(64, 'a'), .data = "x"})},
      {"Unsupported TAR filename or path", header([](Member& m) { m.prefix = "dir"; })},
      {"Unsupported TAR filename or path", header([](Member& m) { m.link = "target"; })},
      {"Unsupported TAR filename or path", extra({.name = "", .data = "x"})},
      {"Invalid TAR filename or size", extra({.name = "dir/x", .data = "x"})},
      {"Invalid TAR filename or size", extra({.name = ".hidden", .data = "x"})},
      {"Invalid TAR filename or size", extra({.name = "a b", .data = "x"})},
      {"Invalid TAR filename or size", header([](Member& m) { m.sizeField = "40000001"; })},
      {"Invalid TAR filename or size", header([](Member& m) { m.sizeField = "77777777777"; })},
      {"Invalid TAR filename or size", header([](Member& m) { m.sizeField = "12x"; })},
      {"manifest.txt is not first", [] { return WithMembers([](auto& ms) { std::swap(ms[0], ms[1]); }); }},
      {"manifest.sig must follow manifest.txt", [] { return WithMembers([](auto& ms) { std::swap(ms[1], ms[2]); }); }},
      {"manifest.sig must follow manifest.txt", [] { return WithMembers([](auto& ms) { ms[1] = ms[0]; }); }},
      {"Duplicate manifest member", [] { return WithMembers([](auto& ms) { ms.push_back(ms[1]); }); }},
      {"Duplicate manifest member", [] { return WithMembers([](auto& ms) { ms.push_back(ms[0]); }); }},
      {"Duplicate firmware member", [] { return WithMembers([](auto& ms) { ms.push_back(ms[2]); }); }},
      {"Firmware size mismatch", [] { return WithMembers([](auto& ms) { Named(ms, "app.bin").data += "x"; }); }},
      {"Firmware SHA-256 mismatch", [] { return WithMembers([](auto& ms) { Named(ms, "app.bin").data[40] ^= 1; }); }},
      {"Invalid archive end", [] { return WithMembers([](auto&) {}, 1); }},
      {"Invalid archive end", [&] { return valid + std::string(100, '\0'); }},
      {"Invalid archive end", [&] { return valid.substr(0, valid.size() - 1) + "\1"; }},
      {"Invalid archive end", [] { return WithMembers([](auto& ms) { ms.resize(1); }); }},
      {"Invalid archive end", [] { return std::string(1536, '\0'); }},
      {"Invalid archive end", [] { return std::string(8388608, '\0'); }},
      {"Missing firmware member",
       [] { return WithMembers([](auto& ms) { ms.erase(ms.begin() + 4); }); }},
      {"Manifest signature is invalid or its key is not trusted",
       [] {
         // The signature is made over the manifest before release changes. The manifest written
         // later no longer matches it.
         pkggen::Package p;
         p.signature = pkggen::Sign(p.manifest());
         p.release = "2.1.1";
         return p.bytes();
       }},
      {"Manifest signature is invalid or its key is not trusted",
       [] {
         pkggen::Package p;
         // The kid names the second test key, but the envelope is signed with the "two-blocks" key
         // file, which TrustRingTest shows is not trusted.
         p.kid = "vjk-kr4-test-2";
         p.signature = pkggen::Sign(p.manifest(), "two-blocks");
         return p.bytes();
       }},
      {"Wrong product",
       [] {
         pkggen::Package p;
         // Only the product entry of the manifest is replaced. Everything else stays valid, so the
         // product check alone fails.
         p.overrides["vjk.product"] = "vjk-kr4-other";
         return p.bytes();
       }},
      {"RP MD5 mismatch",
       [] {
         pkggen::Package p;
         // Thirty-two zeros are well-formed hex of MD5 length but do not match the rp image.
         p.overrides["kr4.app.md5"] = std::string(32, '0');
         return p.bytes();
       }},
      {"Legacy ZIP .vjk package: use the ESP32-C3 USTAR firmware package",
       [] { return pkggen::Zip("firmware.bin", std::string(4000, 'z')); }},
      {"Legacy ZIP .vjk package: use the ESP32-C3 USTAR firmware package",
       [] { return pkggen::Zip("a", "b"); }},
  };
  // The index is printed because several cases share a phrase.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(PackageError(cases[i].bytes()), cases[i].phrase) << "case " << i;
  }
}

TEST(PackageTest, TheSignatureIsCheckedBeforeAnyImage) {
  // A wrong signature and a changed image: the signature's phrase.
  pkggen::Package p;
  // ms[1] is the manifest.sig member, which must follow manifest.txt at index 0. A signature over
  // other text goes there, and an image byte is changed as well.
  p.signature = pkggen::Sign("something else");
  std::string bytes = WithMembers([&](auto& ms) {
    ms[1].data = *p.signature;
    Named(ms, "app.bin").data[40] ^= 1;
  });
  EXPECT_EQ(PackageError(bytes), "Manifest signature is invalid or its key is not trusted");
  // A good signature and the same changed image: the image's phrase.
  bytes = WithMembers([](auto& ms) { Named(ms, "app.bin").data[40] ^= 1; });
  EXPECT_EQ(PackageError(bytes), "Firmware SHA-256 mismatch");
}

TEST(PackageTest, ArchiveFormsThatRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"three end blocks", WithMembers([](auto&) {}, 3)},
      {"an unlisted member", WithMembers([](auto& ms) { ms.push_back({.name = "notes.txt", .data = "hi"}); })},
      {"an unlisted member between images",
       WithMembers([](auto& ms) { ms.insert(ms.begin() + 3, {.name = "notes.txt", .data = "hi"}); })},
      {"a 63-byte name", WithMembers([](auto& ms) { ms.push_back({.name = std::string(63, 'a'), .data = ""}); })},
      {"a member of 512 bytes", WithMembers([](auto& ms) { ms.push_back({.name = "n", .data = std::string(512, 'a')}); })},
      {"a high byte with the unsigned sum", WithMembers([](auto& ms) { ms[2].highByte = true; })},
      {"type NUL", WithMembers([](auto& ms) { ms[2].type = '\0'; })},
      {"sum padded with spaces", WithMembers([](auto& ms) {
         // In a USTAR header the checksum field starts at offset 148. Six of its characters are
         // taken from the generator's header and wrapped in spaces to make an eight-byte field.
         std::string h = pkggen::Header(ms[2]);
         std::string sum = h.substr(148, 6);
         ms[2].sumField = " " + sum + " ";
       })},
      {"size padded", WithMembers([](auto& ms) {
         // The size field carries leading spaces, the digit 3, then NULs and a space. It still
         // reads as 3.
         ms.push_back({.name = "n", .data = "abc", .sizeField = std::string("  3\0\0 ", 6)});
       })},
  };
  for (const auto& [name, bytes] : cases) {
    auto b = Parse(bytes);
    EXPECT_TRUE(b) << name << ": " << (b ? "" : b.error().text());
  }
}

// octal accepts an empty field as 0 and ignores spaces and NULs around the digits. 37777777777 is
// 2^32-1, the largest value; 40000000000 (2^32) overflows and gives nullopt. That is why the size
// field 77777777777 (2^33-1) is refused, and 40000001 is 8388609, one over the package limit.
// decimal, by contrast, refuses the empty field, a sign, and 4294967296 (2^32).
TEST(PackageTest, FieldReaders) {
  EXPECT_EQ(sysbundle::octal(""), 0u);
  EXPECT_EQ(sysbundle::octal(std::string(" \0 17 \0", 7)), 15u);
  EXPECT_EQ(sysbundle::octal("37777777777"), 0xFFFFFFFFu);
  EXPECT_EQ(sysbundle::octal("40000000000"), std::nullopt);
  EXPECT_EQ(sysbundle::octal("1 2"), std::nullopt);
  EXPECT_EQ(sysbundle::decimal("04194304"), 4194304u);
  EXPECT_EQ(sysbundle::decimal("4294967296"), std::nullopt);
  EXPECT_EQ(sysbundle::decimal(""), std::nullopt);
  EXPECT_EQ(sysbundle::decimal("+1"), std::nullopt);
}

}  // namespace
