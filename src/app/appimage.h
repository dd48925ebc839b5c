// Putting a verified program update in place of the running AppImage and
// starting it once this program has ended.
//
// Threads: called on the thread of the page's installer call. A detached
// waiter thread per relaunch holds only a process id and a descriptor; it
// lives until the relaunch helper ends, which is after this process ends.
#pragma once

#include <string>

#include "app/spawn.h"
#include "base/result.h"
#include "real/boot_drives.h"

namespace app {

struct RestartOptions {
  real::EnvLookup env = real::Getenv;   // APPIMAGE and APPDIR
  std::string selfExe = "/proc/self/exe";  // the running executable
  Spawner spawn = SpawnProgram;
};

// The script of the relaunch helper: it waits until its standard input
// ends (when this process has ended) and then becomes the program named by
// its first argument.
inline constexpr const char* kRelaunchScript = "cat >/dev/null && exec \"$1\"";

// Replaces the running AppImage by the file at newPath (or, when the
// program does not run from its own AppImage, adopts the new file itself)
// and starts the delayed relaunch. The running AppImage is trusted only
// when the running executable lies inside that image's own mount (APPDIR).
base::Status restartAppImage(const std::string& newPath, const RestartOptions& opts = {});

}  // namespace app
