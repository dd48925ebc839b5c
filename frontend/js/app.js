// The page's entry: wires the views, registers the event listeners, tells
// the program that the page listens, and starts. Only what the home view
// needs is loaded before it is drawn; the device view's editors, module
// tabs, firmware and information sections follow once the device list is
// on screen, and a connect waits for them before it shows the device view.

import { bridgeReady } from "./bridge.js";
import { installDialogs, installErrorReporting, markOnce, setRenderer } from "./helpers.js";
import { initControl, initDisc } from "./control.js";
import { initHome } from "./home.js";
import { initRoute } from "./route.js";
import { initShell, render, start } from "./shell.js";

// Adds a stylesheet of the device view; settles once it is in (a missing
// one leaves that view plainer, not unusable).
function loadStyle(href) {
  return new Promise((resolve) => {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = href;
    link.onload = link.onerror = () => resolve();
    document.head.appendChild(link);
  });
}

async function loadViews() {
  initDisc();
  const [, , , settings, module, firmware, info] = await Promise.all([
    loadStyle("editors.css"),
    loadStyle("module.css"),
    loadStyle("firmware.css"),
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

markOnce("scripts-run");
installErrorReporting();
installDialogs();
setRenderer(render);
initControl();
initHome();
initRoute();
initShell();
bridgeReady();
start(loadViews);
