// The page's entry: wires the views, registers the event listeners, tells
// the program that the page listens, and starts. Only what the home view
// needs is loaded before it is drawn; the device view's editors, module
// tabs, firmware and information sections follow once the device list is
// on screen, and a connect waits for them before it shows the device view.

import { bridgeReady } from "./bridge.js";
import { installDialogs, installErrorReporting, setRenderer } from "./helpers.js";
import { initControl } from "./control.js";
import { initHome } from "./home.js";
import { initRoute } from "./route.js";
import { initShell, render, start } from "./shell.js";

async function loadViews() {
  const [settings, module, firmware, info] = await Promise.all([
    import("./settings_view.js"),
    import("./module_view.js"),
    import("./firmware.js"),
    import("./info.js"),
  ]);
  // In this order: each later view wraps the hooks of the earlier ones.
  settings.initSettingsEditors();
  module.initModuleTabs();
  firmware.initFirmware();
  info.initInfo();
  render();
}

installErrorReporting();
installDialogs();
setRenderer(render);
initControl();
initHome();
initRoute();
initShell();
bridgeReady();
start(loadViews);
