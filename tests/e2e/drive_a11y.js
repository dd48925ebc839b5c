// Shows the rows that carry results for the accessibility check: the
// firmware section's board rows (VIEW "firmware", with the package the test
// named on the command line) or the Wi-Fi tab's details (VIEW "wifi").
drive(async () => {
  await connectFirstPanel();
  if (VIEW === "firmware") {
    await openSection("firmware");
    await until("board rows", () => document.querySelectorAll("#fw-boards .board").length === 2);
  } else {
    await until("Wi-Fi tab", () => usable($("tab-btn-wifi")));
    $("tab-btn-wifi").click();
    await until("Wi-Fi details", () => /^\d/.test(text("wifi-ip")));
  }
  await log("shown " + VIEW);
});
