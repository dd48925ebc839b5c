// Wires the Wi-Fi module's tabs (ASIAIR, Alpaca, Wi-Fi) into the shell.

import { hooks } from "./shell.js";
import { checkFormDialog, enterModuleTab } from "./module.js";
import { asiairSearching, checkAirEditor, renderAsiair } from "./asiair.js";
import { renderAlpaca } from "./alpaca.js";
import { cancelWifiForms, checkReveal, renderWifi, wifiScanning } from "./wifi.js";

export function initModuleTabs() {
  hooks.renderTab.asiair = renderAsiair;
  hooks.renderTab.alpaca = renderAlpaca;
  hooks.renderTab.wifi = renderWifi;
  hooks.cancelWifiForms = cancelWifiForms;
  hooks.enterTab = enterModuleTab;
  hooks.searching = (tab) => (tab === "wifi" ? wifiScanning() : tab === "asiair" && asiairSearching());
  hooks.everyRender = () => {
    checkAirEditor();
    checkFormDialog();
    checkReveal();
  };
}
