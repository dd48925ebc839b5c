#include "app/openfolder.h"

#include <glib.h>

#include "wl/opener.h"

namespace app {

base::Status openFolder(const std::string& path) {
  std::string opener = "xdg-open";
  std::string folder = path;
  char* argv[] = {opener.data(), folder.data(), nullptr};
  GError* err = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the child is reaped for us, and only
  // the standard descriptors are passed on.
  char** env = wl::ChildEnvironment();
  const bool started = g_spawn_async(nullptr, argv, env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err);
  g_strfreev(env);
  if (!started) {
    std::string text = err != nullptr ? err->message : "xdg-open could not be started";
    g_clear_error(&err);
    return base::Error(text);
  }
  return base::Ok();
}

}  // namespace app
