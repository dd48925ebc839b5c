// Exercises the bridge and reports what it saw through the Report operation.
const bridge = window.kr4bridge;
const report = (value) => bridge.call("Report", value);
const reloaded = sessionStorage.getItem("reloaded") === "1";

let seq = 0;
for (const name of ["early", "text", "ping"]) {
  bridge.on(name, (payload) => report({ event: name, payload, seq: ++seq, reloaded }));
}
const burst = [];
bridge.on("burst", (p) => {
  burst.push([p.t, p.i]);
  if (burst.length === p.total) report({ burst });
});
bridge.on("reload", () => {
  sessionStorage.setItem("reloaded", "1");
  location.reload();
});
bridge.on("navigate", () => {
  location.href = "http://127.0.0.1:9/";
  setTimeout(() => report({ stillHere: location.href }), 500);
});
bridge.on("slowcalls", (n) => {
  for (let i = 0; i < n; i++) bridge.call("Slow", 3000, i);
  report({ slowcallsStarted: n });
});

const loads = (src) =>
  new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve("loaded");
    img.onerror = () => resolve("error");
    img.src = src;
  });

async function checks() {
  const r = {
    href: location.href,
    secure: window.isSecureContext,
    ops: bridge.ops,
    frozen: Object.isFrozen(bridge) && Object.isFrozen(bridge.ops),
  };
  try {
    window.kr4bridge = null;
    r.replaced = window.kr4bridge !== bridge;
  } catch (e) {
    r.replaced = false;
  }
  r.echo = await bridge.call("Echo", { s: "h\u00e9llo \u2028 </script> \ud83d\ude00", n: [1, 2.5, null, true] });
  r.echoArgs = await bridge.call("Echo", 1, "two", [3]);
  for (const [key, op, arg] of [
    ["fail", "Fail", "it broke: \u00fc"],
    ["thrown", "Throw", null],
    ["unknown", "NoSuchOp", 1],
  ]) {
    try {
      r[key] = { resolved: await bridge.call(op, arg) };
    } catch (e) {
      r[key] = e instanceof Error ? e.message : { notAnError: String(e) };
    }
  }
  const order = [];
  await Promise.all([
    bridge.call("Slow", 600, "slow").then((v) => order.push(v)),
    bridge.call("Echo", "fast").then((v) => order.push(v)),
  ]);
  r.order = order;
  try {
    r.eval = eval("'allowed'");
  } catch (e) {
    r.eval = "blocked";
  }
  r.missing = await loads("missing.svg");
  r.image = await loads("pixel.svg");
  r.popup = window.open("kr4://app/index.html") === null ? "refused" : "opened";
  document.getElementById("state").textContent = "checked";
  await report({ checks: r });
}

async function afterReload() {
  // Calls work before ready(); events wait for it.
  await report({ reloadedPage: true });
  setTimeout(() => bridge.ready(), 1000);
}

if (reloaded) {
  afterReload();
} else {
  bridge.ready();
  checks();
}
