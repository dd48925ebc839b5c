/*
 * Fills the options of the program's window and routes the window layer's hooks to the App. Every
 * operation handler is moved into the options, and the startup, close, second-start and log
 * callbacks capture app by reference.
 */
#include "app/window.h"

#include "app/version.h"

namespace app {

wl::Options WindowOptions(App& app, const std::string& backendName) {
  wl::Options o;
  o.title = std::string("Orvenic · KR4 Control Panel v") + kVersion;
  o.width = 1120;
  o.height = 820;
  o.minWidth = 960;
  o.minHeight = 680;
  o.background = {16, 22, 39, 255};
  o.iconPng = std::string(IconPng());
  o.programName = kProgramName;
  o.developerTools = KR4_DEVELOPER_TOOLS != 0;
  // Each backend gets its own id, so builds over different backends do not treat one another as
  // earlier starts.
  o.instanceId = "orvenic-kr4-control-panel-" + backendName;
  for (auto& [name, op] : app.Operations()) o.operations.emplace(name, std::move(op.handler));
  o.onStartup = [&app](wl::Context& ctx) { app.startup(ctx); };
  o.onBeforeClose = [&app](wl::Context& ctx) { return app.beforeClose(ctx); };
  o.onSecondInstance = [&app](wl::Context& ctx, const wl::SecondStart& data) { app.secondInstance(ctx, data); };
  o.onLog = [&app](const std::string& line) { app.record(line); };
  return o;
}

}  // namespace app
