// The settings snapshot files an update writes into the data folder's
// "backups": how they are named. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace panel {

inline constexpr const char* kBackupsFolder = "backups";
// The longest serial a snapshot's file name carries.
inline constexpr std::size_t kSnapshotSerialMax = 64;

// The serial as a file name may carry it: ASCII letters, digits, "_" and "-"
// kept, every other byte "_", at most kSnapshotSerialMax bytes; "kr4" when
// nothing is left.
std::string snapshotSerial(std::string_view serial);
// serial + "-" + local date YYYYMMDD + "-" + local time HHMMSS +
// "-settings.json", with the serial cleaned by snapshotSerial.
std::string snapshotName(std::string_view serial, std::time_t when);

}  // namespace panel
