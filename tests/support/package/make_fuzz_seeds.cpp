// Writes the seeds of the package fuzz harnesses from the generator.
// Usage: make_fuzz_seeds <corpus folder>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/package/package_gen.h"

namespace {

void write(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path root = argv[1];
  pkggen::Package system;
  pkggen::Package module("vjk-kr4-wifi");
  // Signatures made now do not verify in another build, whose test keys
  // differ; the resigning harness covers what lies past the signature.
  for (const char* h : {"package", "open"}) {
    write(root / h, "system", system.bytes());
    write(root / h, "module", module.bytes());
    write(root / h, "zip", pkggen::Zip("firmware.bin", "x"));
  }
  for (const char* h : {"manifest", "resign"}) {
    write(root / h, "system", system.manifest());
    write(root / h, "module", module.manifest());
  }
  write(root / "signature", "envelope", pkggen::Sign(system.manifest()));
  write(root / "images", "uf2", std::string(1, '\0') + system.img.uf2);
  write(root / "images", "esp", "\x01" + system.img.espApp);
  write(root / "images", "rp", "\x02" + system.img.rpApp);
  write(root / "images", "partitions", "\x03" + system.img.partitions);
  write(root / "images", "rp_pair", std::string("\x04\x40", 2) + system.img.rpApp + system.img.uf2);
  write(root / "version", "dev", "1.2.3-dev4\n1.2.3-dev5");
  write(root / "version", "beta", "2.0.0-beta10\n2.0.0-beta9");
  return 0;
}
