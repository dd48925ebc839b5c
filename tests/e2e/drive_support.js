// Saves the support file from the Support section (the test answers the
// save dialog) and reads the line that reports it.
drive(async () => {
  await connectFirstPanel();
  await openSection("support");
  await until("support button", () => usable($("support-save")));
  $("support-save").click();
  await log("saving support information");
  await until("saved", () => /^Support file saved/.test(text("support-line")));
  await log("support line " + text("support-line"));
});
