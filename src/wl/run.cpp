#include <gtk/gtk.h>

#include <memory>

#include "base/format.h"
#include "wl/opener.h"
#include "wl/shell.h"
#include "wl/single_instance.h"
#include "wl/wl.h"

namespace wl {

namespace {

constexpr const char* kInspectorVariables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

std::string CurrentDirectory() {
  gchar* dir = g_get_current_dir();
  std::string out(dir);
  g_free(dir);
  return out;
}

}  // namespace

base::Result<int> Run(const Options& options, const std::vector<std::string>& args) {
  // Through the remote inspector any local process could call every bound
  // operation: it listens whenever one of these is set when WebKit starts.
  if (!options.developerTools) {
    for (const char* name : kInspectorVariables) g_unsetenv(name);
  }
  // WebKit's memory pressure watch reads the system's memory figures every
  // few seconds in this process and the web process, so that a large site
  // can drop its caches; the page is small and its memory flat, and at rest
  // that watch would be a steady share of what the window costs.
  SetOwnVariable("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  // The page is drawn without the compositor (see the shell's settings), so
  // WebKit's buffer-sharing renderer buys nothing here; it loads the system's
  // GL stack into this process and the web process at every start, which
  // was a sixth of the time to the first drawn page on a desktop without a
  // GPU.
  SetOwnVariable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // The program's class name (WM_CLASS) is taken from the program name when
  // GTK starts, so it is set first. GTK gets no command line: ours is ours.
  g_set_prgname(options.prgName.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return base::Error("cannot open the display");
  static bool named = false;
  if (!named && !options.programName.empty()) {
    g_set_application_name(options.programName.c_str());
    named = true;
  }

  std::string index = options.resourcePrefix + "/index.html";
  if (!g_resources_get_info(index.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr)) {
    return base::Errorf("the page is missing from the program (no %s)", index);
  }

  // The page starts loading before the bus is asked who runs already: most
  // starts are first starts, and a second one drops its window unseen.
  auto shell = std::make_shared<Shell>(options);
  shell->Build();
  InstanceLock lock([&shell](SecondStart start) { return shell->TakeHandover(std::move(start)); }, options.onLog);
  if (lock.Take(options.instanceId, SecondStart{args, CurrentDirectory()}) == InstanceLock::Outcome::kHandedOver) {
    shell->Discard();
    return 1;
  }

  shell->Start();
  gtk_main();
  lock.Release();
  shell->Finish();
  return 0;
}

}  // namespace wl
