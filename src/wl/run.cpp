#include <gtk/gtk.h>

#include <memory>

#include "base/format.h"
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

  auto shell = std::make_shared<Shell>(options);
  InstanceLock lock([&shell](SecondStart start) { return shell->TakeHandover(std::move(start)); }, options.onLog);
  if (lock.Take(options.instanceId, SecondStart{args, CurrentDirectory()}) == InstanceLock::Outcome::kHandedOver) {
    return 1;
  }

  shell->Build();
  shell->Start();
  gtk_main();
  lock.Release();
  shell->Finish();
  return 0;
}

}  // namespace wl
