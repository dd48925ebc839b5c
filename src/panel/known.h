// Remembered devices and the file they live in, "devices.json".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace panel {

struct Known {
  std::string ID;
  std::string Serial;
  std::string Label;
  int Product = 0;
  std::string Firmware;
  std::string Name;
  std::string Last;  // local time of the last connection, RFC 3339
  std::string Port;
  std::string Host;
  std::string ModuleID;
  std::string Module;  // "unknown", "expected" or "not_fitted"
  std::string Route;   // "usb" or "wifi"
  bool Explicit = false;
  std::string Conn;     // version 1 only
  std::string Address;  // version 1 only

  friend bool operator==(const Known&, const Known&) = default;
};

inline constexpr const char* kKnownFile = "devices.json";

// "panel:" + the serial trimmed and in upper case.
std::string panelID(std::string_view serial);

// The current local time as RFC 3339 with its offset ("Z" for UTC).
std::string NowRFC3339();

// Brings a record read from a version-1 file to version 2.
void migrateKnown(Known& k);
// Folds the record src of the same panel into dst.
void mergeKnown(Known& dst, const Known& src);

// The version-2 document: two-space indentation, records sorted by id, no
// final line feed.
std::string encodeKnown(const std::map<std::string, Known>& known);

// What a file held: the records, and whether it was a version-1 list.
struct KnownFile {
  std::vector<Known> records;
  bool migrated = false;
};
// Reads a document of version 2 or more, or a version-1 list; nullopt when
// the text is neither. Records without an id are skipped.
std::optional<KnownFile> decodeKnown(std::string_view text);

// An id the program itself could have written: "panel:" or "wifi:" without
// "/" or "\", or "usb:/dev/…" without "..", and no control characters.
bool knownIDValid(std::string_view id);

// Writes data to path + ".tmp" (mode 0600), flushes and closes it, then
// renames it over path. A failed write, flush or close removes the
// temporary file; a failed rename leaves it. Makes no folders.
base::Status writeFileAtomic(const std::string& path, std::string_view data);

}  // namespace panel
