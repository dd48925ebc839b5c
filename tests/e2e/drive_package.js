// Waits for the page to announce the firmware package named on the
// program's command line, then reads the package back through the bridge.
drive(async () => {
  await log("toast " + (await toast(/^Firmware package /)));
  const pkg = await bridge.call("Package");
  await log("package " + pkg.name + " " + pkg.version + " esp " + pkg.espVersion + " system " + pkg.system);
});
