#include "app/spawn.h"

#include <glib.h>

#include "wl/opener.h"

namespace app {

base::Result<int> SpawnProgram(const SpawnRequest& req) {
  if (req.argv.empty()) return base::Error("nothing to start");
  std::vector<std::string> args = req.argv;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // GLib closes every descriptor but the standard ones in the child.
  int flags = G_SPAWN_SEARCH_PATH;
  if (req.keepChild) flags |= G_SPAWN_DO_NOT_REAP_CHILD;
  GPid pid = 0;
  GError* err = nullptr;
  const char* workdir = req.workdir.empty() ? nullptr : req.workdir.c_str();
  // Without what the window layer set for its own toolkit.
  char** env = wl::ChildEnvironment();
  bool ok = g_spawn_async_with_fds(workdir, argv.data(), env, static_cast<GSpawnFlags>(flags), nullptr, nullptr,
                                   req.keepChild ? &pid : nullptr, req.stdinFd, -1, -1, &err);
  g_strfreev(env);
  if (!ok) {
    std::string text = err != nullptr ? err->message : req.argv[0] + " could not be started";
    g_clear_error(&err);
    return base::Error(text);
  }
  return static_cast<int>(pid);
}

}  // namespace app
