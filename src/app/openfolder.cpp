/*
 * Starts the desktop opener on a folder and reports only whether the process started.
 */
#include "app/openfolder.h"

#include "app/spawn.h"

#include "wl/opener.h"

namespace app {

base::Status openFolder(const std::string& path) {
  auto started = SpawnProgram(SpawnRequest{.argv = {"xdg-open", path}});
  if (!started) return started.error();
  return base::Ok();
}

}  // namespace app
