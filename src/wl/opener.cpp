/*
 * Records which environment variables this process set for its own toolkit, so that the programs
 * it spawns start without them, and launches a browser with that reduced environment.
 */
#include "wl/opener.h"

#include <glib.h>

#include <vector>

namespace wl {

namespace {

// Written only before any thread starts, read afterwards.
std::vector<std::string>& OwnVariables() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void SetOwnVariable(const char* name, const char* value) {
  // A variable the user already set is neither overwritten nor recorded, so children still inherit
  // the user's value.
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value, TRUE);
  OwnVariables().emplace_back(name);
}

char** ChildEnvironment() {
  char** env = g_get_environ();
  for (const std::string& name : OwnVariables()) env = g_environ_unsetenv(env, name.c_str());
  return env;
}

bool OpenInBrowser(const std::string& url) {
  if (url.empty() || url.front() == '-') return false;
  for (const char* name : {"xdg-open", "x-www-browser", "www-browser"}) {
    gchar* program = g_find_program_in_path(name);
    if (program == nullptr) continue;
    gchar* argv[] = {program, const_cast<gchar*>(url.c_str()), nullptr};
    char** env = ChildEnvironment();
    gboolean started = g_spawn_async(nullptr, argv, env,
                                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                                     nullptr, nullptr, nullptr, nullptr);
    g_strfreev(env);
    g_free(program);
    // Only the first program found is tried: when it fails to start, the later names are not
    // tried.
    return started != FALSE;
  }
  return false;
}

}  // namespace wl
