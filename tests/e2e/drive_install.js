// Chooses a firmware package in the firmware section (the test answers the
// open-file dialog), reads the per-board plan, installs it, reads the run's
// stages and result, and then the panel's information on its new firmware.
drive(async () => {
  await connectFirstPanel();
  await openSection("firmware");
  await until("choose button", () => usable($("fw-choose")));
  // The module's version shows once the page has read the module.
  await until("installed versions", () => /Wi-Fi module: \d/.test(facts("fw-details")));
  await log("before: " + text("fw-badge") + " · " + facts("fw-details"));
  $("fw-choose").click();
  await log("choosing a package");
  await log("toast " + (await toast(/^Package /)));

  await until("plan", () => usable($("fw-install")) && text("fw-badge") === "Update ready");
  await log("badge " + text("fw-badge") + " · " + facts("fw-details"));
  for (const row of document.querySelectorAll("#fw-boards .board")) {
    const part = (cls) => row.querySelector(cls).textContent.trim();
    await log("board " + part(".board-name") + " | " + part(".board-line") + " | " + part(".badge"));
  }
  await log("blocked [" + text("fw-blocked") + "]");
  await log("install button " + text("fw-install"));

  $("fw-install").click();
  await until("question", () => $("confirm-dlg").open);
  await log("asked: " + text("confirm-title") + " " + text("confirm-text"));
  $("confirm-ok").click();
  await until("run", () => shown($("fw-run")));
  await log("stages " + [...document.querySelectorAll("#run-stages .stage")].map((s) => s.lastElementChild.textContent.trim()).join(", "));

  await until("result", () => shown($("run-result")) && text("run-title"));
  await log("result " + text("run-title") + " | " + text("run-sub"));
  await log("marks " + [...document.querySelectorAll("#run-stages .stage")].map((s) => s.dataset.stage + "=" + s.dataset.mark).join(" "));
  await log("bar " + $("run-bar").dataset.percent + " %");
  await log("settings " + text("run-settings"));
  $("run-done").click();
  await until("plan after the install", () => !shown($("fw-run")) && text("fw-badge") !== "Update ready");
  await log("after: " + text("fw-badge"));

  await openSection("info");
  await until("panel on its new firmware", () => /Firmware: 2\.1\.0/.test(facts("info-panel-rows")));
  await log("information " + text("info-panel-badge") + " · " + facts("info-panel-rows"));
});
