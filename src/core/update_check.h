// What an update check found: the kept firmware release and the answer to
// the page.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace core {

// The firmware release of the last successful check.
struct UpdateManifest {
  std::string Release;
  std::int64_t Sequence = 0;
  std::string FwVersion;
  std::string EspVersion;
  std::string FwNotes;
  std::string FwURL;  // relative to the catalogue folder
  std::int64_t FwSize = 0;
  std::string FwSHA256;
  std::string AppVersion;
  std::string AppPage;  // as the firmware catalogue wrote it; never opened
  std::string AppNotes;
};

struct UpdateCheck {
  std::string Current;
  bool AppNewer = false;
  std::string AppVersion;
  std::string AppPage;
  std::string AppNotes;
  std::string FwVersion;
  std::string FwNotes;
  std::int64_t FwSize = 0;
  bool FwNewer = false;
  std::string EspVersion;
  bool PanelNewer = false;
  bool ModuleNewer = false;
  bool FwLoaded = false;
};

void to_json(base::Json& j, const UpdateManifest& m);
void to_json(base::Json& j, const UpdateCheck& c);

}  // namespace core
