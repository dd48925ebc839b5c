#include "wl/opener.h"

#include <glib.h>

namespace wl {

bool OpenInBrowser(const std::string& url) {
  if (url.empty() || url.front() == '-') return false;
  for (const char* name : {"xdg-open", "x-www-browser", "www-browser"}) {
    gchar* program = g_find_program_in_path(name);
    if (program == nullptr) continue;
    gchar* argv[] = {program, const_cast<gchar*>(url.c_str()), nullptr};
    gboolean started = g_spawn_async(nullptr, argv, nullptr,
                                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                                     nullptr, nullptr, nullptr, nullptr);
    g_free(program);
    return started != FALSE;
  }
  return false;
}

}  // namespace wl
