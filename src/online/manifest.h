// The signed release catalogue: its document and one published file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace online {

struct Hardware {
  std::int64_t Min = 0;
  std::int64_t Max = 0;
};

struct Artifact {
  std::string OS;
  std::string Arch;
  std::string Kind;  // "firmware", "installer" or "control-panel"
  std::string URL;   // relative to the catalogue folder
  std::int64_t Size = 0;
  std::string SHA256;
  std::string Format;
  std::string BundleID;
  Hardware HW;
  std::map<std::string, std::string> Versions;  // "kr4", "esp"
  std::string Version;
  std::string Notes;

  // The panel version: "versions" entry "kr4" when set, else "version".
  std::string FirmwareVersion() const;
};

struct Release {
  std::int64_t Sequence = 0;
  std::string Version;
  std::string Notes;
  std::vector<Artifact> Artifacts;
};

struct Manifest {
  std::int64_t Schema = 0;
  std::string Product;
  std::string Channel;
  Release Rel;

  // The first artifact of kind "firmware" and format "vjk-kr4-system-v1".
  std::optional<Artifact> Firmware() const;
  // The first artifact of kind "control-panel".
  std::optional<Artifact> ControlPanel() const;
};

inline constexpr const char* kFirmwareFormat = "vjk-kr4-system-v1";

// Reads the catalogue text: unknown members are ignored and names match
// without regard to case; a member of the wrong type is an error.
base::Result<Manifest> DecodeManifest(std::string_view text);

// The patterns of the catalogue's fields.
bool DigestValid(std::string_view s);        // 64 lower-case hexadecimal digits
bool VersionValid(std::string_view s);       // "^[0-9][A-Za-z0-9.-]{0,30}$"
bool FirmwareFileValid(std::string_view s);  // a plain ".vjk" name without ".."

}  // namespace online
