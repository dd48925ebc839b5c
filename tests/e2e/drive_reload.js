// The page as it comes back after its web process ended, and again after
// that: the program tells which time it is. First: connects the panel.
// Again while connected: the panel's view, then an install of the package
// named on the command line. Again during the install: its progress, then
// its result with the offer to restore the settings, taken. Again after
// the install: the panel's view, without the result that was taken.
const marks = () => [...document.querySelectorAll("#run-stages .stage")].map((s) => s.dataset.stage + "=" + s.dataset.mark).join(" ");

drive(async () => {
  const status = await bridge.call("GetStatus");
  if (!status.connected) {
    await connectFirstPanel();
    await log("first page: connected");
    return;
  }
  const device = await bridge.call("Device");
  if (device && device.firmware === "2.1.0" && status.busy === "") {
    await until("control view", () => shown($("tab-control")) && usable($("open-btn")));
    await sleep(1000);
    await log("after the install: " + text("dev-name") + " (" + text("dev-badge") + "), run " + (shown($("fw-run")) ? "shown" : "none"));
    return;
  }
  if (status.busy !== "firmware update") {
    await until("control view", () => shown($("tab-control")) && usable($("open-btn")));
    await log("again: " + text("dev-name") + " (" + text("dev-badge") + "), STOP " + (shown($("stop-btn")) ? "shown" : "hidden"));
    await openSection("firmware");
    await until("plan", () => usable($("fw-install")) && document.querySelector("#fw-boards .board"));
    $("fw-install").click();
    await confirm("Install firmware?");
    await until("run", () => shown($("fw-run")) && text("dev-badge") === "Firmware update…");
    await log("installing");
    return;
  }
  await until("run taken over", () => shown($("fw-run")) && /^Sent /.test(text("run-activity")));
  await log("during the install: " + text("dev-name") + " (" + text("dev-badge") + "), " + marks());
  await until("result", () => shown($("run-result")) && text("run-title"));
  await log("result " + text("run-title") + " | " + text("run-sub") + " | " + marks());
  await until("restore offer", () => usable($("run-restore")));
  await log("offer " + text("run-diff-text"));
  $("run-restore").click();
  await log("toast " + (await toast(/^Settings restored$/)));
});
