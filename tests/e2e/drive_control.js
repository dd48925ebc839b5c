// Connects the first panel of the local list, opens the cover, enables the
// heater, switches the flat light on (confirming that the cover closes
// first), changes the obstacle threshold and adds a brightness preset.
drive(async () => {
  await connectFirstPanel();
  $("open-btn").click();
  await until("open cover", () => text("cover-text") === "Open");
  await log("cover open");

  await until("heater button", () => usable($("heater-btn")) && text("heater-btn") === "Enable heater");
  $("heater-btn").click();
  await until("enabled heater", () => text("heater-btn") === "Disable heater");
  await log("heater " + text("heater-badge"));

  await until("light button", () => usable($("light-on-btn")));
  $("light-on-btn").click();
  // The cover is open: the page asks before closing it for the light.
  await confirm("Close the cover first?");
  await until("light on a closed cover", () => text("cover-text") === "Closed" && /^Light on/.test(text("light-line")));
  await log("cover closed, " + text("light-line") + ", dialog " + ($("confirm-dlg").open ? "open" : "closed"));

  // One setting: the obstacle threshold in the cover motor dialog.
  await openSection("advanced");
  await until("cover motor editor", () => usable($("motor-open")));
  $("motor-open").click();
  await until("cover motor dialog", () => $("motor-dlg").open && $("motor-obstacle"));
  $("motor-obstacle").value = "800";
  $("motor-save").click();
  await until("saved setting", () => !$("motor-dlg").open && /Obstacle detection 800$/.test(text("motor-summary")));
  await log("setting saved: " + text("motor-summary"));

  // One preset, added in the presets section.
  await openSection("presets");
  await until("add preset", () => usable($("preset-add")));
  $("preset-add").click();
  await until("preset editor", () => $("preset-dlg").open);
  $("preset-name").value = "E2E";
  $("preset-value").value = "1500";
  $("preset-save").click();
  await until("saved preset", () => !$("preset-dlg").open && /E2E/.test(text("preset-list")));
  await log("preset saved: " + text("presets-badge"));
});
