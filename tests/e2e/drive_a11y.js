// Shows the rows that carry results for the accessibility check (VIEW): the
// home view once its network search has ended ("home"); the Control tab
// ("control"); a section of the Device tab ("firmware", with the package the
// test named on the command line, "presets" or "cable"); a module tab
// ("wifi", "asiair"); both update offers of the release server the test
// runs ("offers"); or the calibration dialog with its question open
// ("calibration").
drive(async () => {
  if (VIEW === "home") {
    await until("search line", () => shown($("search-line")) && !/^Searching/.test(text("search-line")));
    await until("panel card", () => document.querySelector("#local-list .card-main[data-card]"));
    await log("shown home: " + text("search-line"));
    return;
  }
  await connectFirstPanel();
  if (VIEW === "offers") {
    await until("program offer", () => shown($("app-offer")) && text("app-offer-text"));
    await until("firmware offer", () => shown($("fw-offer")) && text("fw-offer-text"));
    await log("offers: " + text("app-offer-text") + " | " + text("fw-offer-text"));
    return;
  }
  if (VIEW === "calibration") {
    await openSection("advanced");
    const open = await until("Calibrate…", () => (usable($("cal-open")) ? $("cal-open") : null));
    open.click();
    await until("calibration dialog", () => $("cal-dlg").open && usable($("cal-auto")));
    $("cal-auto").click();
    await until("question", () => $("confirm-dlg").open && text("confirm-title") === "Run calibration?");
    await log("asked: Run calibration? over " + text("cal-badge"));
    return;
  }
  if (VIEW === "firmware") {
    await openSection("firmware");
    await until("board rows", () => document.querySelectorAll("#fw-boards .board").length === 2);
  } else if (VIEW === "presets") {
    await openSection("presets");
    await until("preset rows", () => document.querySelectorAll("#preset-list .preset-row").length === 3);
  } else if (VIEW === "cable") {
    await openSection("cable");
    await until("stored step", () => shown($("cable-step-17")));
  } else if (VIEW === "wifi") {
    await until("Wi-Fi tab", () => usable($("tab-btn-wifi")));
    $("tab-btn-wifi").click();
    await until("Wi-Fi details", () => /^\d/.test(text("wifi-ip")));
  } else if (VIEW === "asiair") {
    await until("ASIAIR tab", () => usable($("tab-btn-asiair")));
    $("tab-btn-asiair").click();
    await until("found devices", () => document.querySelectorAll("#air-devices .net-row").length === 1);
  }
  await log("shown " + VIEW);
});
