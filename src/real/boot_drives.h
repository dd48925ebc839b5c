// RP2040 boot drives ("RPI-RP2") mounted on this machine.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace real {

// Reads an environment variable; "" when unset.
using EnvLookup = std::function<std::string(const std::string&)>;
std::string Getenv(const std::string& name);

// The user whose media folders are searched: USER, else LOGNAME. A name that
// could leave its folder ("", ".", "..", anything with "/") counts as none.
std::string BootDriveUser(const EnvLookup& env);

// The boot drives among "/Volumes/RPI-RP2", "/media/<user>/RPI-RP2" and
// "/run/media/<user>/RPI-RP2" (the last two only with a user), each under
// `root` ("" on a real machine), in that order.
std::vector<std::string> BootDrives(const std::string& root, const EnvLookup& env);

// The folder's "INFO_UF2.TXT" can be read whole and contains "RPI-RP2".
bool isBootDrive(const std::string& folder);

// A failure that shows the drive went away under the writer: the RP2040
// restarts as soon as it has taken the whole image.
bool isGone(const std::string& errText);

}  // namespace real
