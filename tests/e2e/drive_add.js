// Adds a panel by the address of its Wi-Fi module (window.__E2E_HOST, set by
// the test before this script) and waits for its card in the Network list,
// then opens its control view.
drive(async () => {
  const host = window.__E2E_HOST;
  await until("add button", () => usable($("add-btn")));
  await log("search line " + text("search-line"));
  $("add-btn").click();
  await until("add dialog", () => $("add-dlg").open);
  $("add-host").value = host;
  $("add-ok").click();
  await until("dialog closed", () => !$("add-dlg").open);
  await log("toast " + (await toast(/./)));
  const card = await until("network card", () =>
    [...document.querySelectorAll("#net-list .card")].find((c) =>
      [...c.querySelectorAll(".route")].some((r) => r.textContent.trim() === "WiFi " + host),
    ),
  );
  const title = card.querySelector(".card-title").textContent.trim();
  const sub = card.querySelector(".card-sub").textContent.trim();
  await log("card " + card.dataset.id + ": " + title + " · " + sub);
  card.querySelector(".card-main").click();
  await until("control view", () => shown($("tab-control")) && usable($("open-btn")));
  await log("control view of " + text("dev-name") + " (" + text("dev-badge") + ")");
});
