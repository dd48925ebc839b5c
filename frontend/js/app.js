// The page's entry: wires the views, registers the event listeners, tells
// the program that the page listens, and starts.

import { bridgeReady } from "./bridge.js";
import { installDialogs, installErrorReporting, setRenderer } from "./helpers.js";
import { initControl } from "./control.js";
import { initHome } from "./home.js";
import { initRoute } from "./route.js";
import { initShell, render, start } from "./shell.js";
import { initSettingsEditors } from "./settings_view.js";
import { initModuleTabs } from "./module_view.js";
import { initFirmware } from "./firmware.js";
import { initInfo } from "./info.js";

installErrorReporting();
installDialogs();
setRenderer(render);
initControl();
initHome();
initRoute();
initShell();
initSettingsEditors();
initModuleTabs();
initFirmware();
initInfo();
bridgeReady();
start();
