// Opens the Recovery disclosure of the Support section and its command
// console; the test types a command into it from the keyboard, then Up to
// recall it.
drive(async () => {
  await connectFirstPanel();
  await openSection("support");
  const details = $("recovery-details");
  details.querySelector("summary").click();
  await until("console", () => details.open && usable($("console-input")) && usable($("console-send")));
  await log("recovery: " + text("recovery-sub"));
  $("console-clear").click();
  $("console-input").focus();
  await log("console ready");

  const lines = () => [...$("console-lines").children].map((n) => n.textContent.trim());
  // The exchange: the command, then the next received line, its reply.
  const [sent, reply] = await until("command and reply", () => {
    const all = lines();
    const at = all.findIndex((l) => / → \[GPOS\]$/.test(l));
    const answer = at >= 0 ? all.slice(at + 1).find((l) => / ← /.test(l)) : null;
    return answer ? [all[at], answer] : null;
  });
  await log("console: " + sent.replace(/^\S+/, "hh:mm:ss") + " / " + reply.replace(/^\S+/, "hh:mm:ss"));
  await log("input [" + $("console-input").value + "]");
  await until("recalled command", () => $("console-input").value === "GPOS");
  await log("recalled " + $("console-input").value);
});
