// Run in the program's page by tools/measure_idle: reports, through the
// program's log ("UI measure: ..."), when the home view's text was first
// painted, connects the first local card when asked, and reports each change
// of the light line with the time the text changed and the time it reached
// the screen (after the next frame was drawn). Times are wall-clock
// milliseconds with fractions (performance.timeOrigin + performance.now()).
(() => {
  "use strict";
  const bridge = window.kr4bridge;
  if (!bridge) return;
  const MODE = window.__KR4_MEASURE_MODE || "home";
  const log = (text) => bridge.call("UILog", "measure: " + text).catch(() => {});
  const wall = () => (performance.timeOrigin + performance.now()).toFixed(3);
  // The first moment after the frame that shows a change has been drawn.
  const painted = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
  const $ = (id) => document.getElementById(id);

  function whenText(node, probe, fn) {
    if (probe()) return fn();
    const seen = new MutationObserver(() => {
      if (!probe()) return;
      seen.disconnect();
      fn();
    });
    seen.observe(node, { subtree: true, childList: true, characterData: true });
  }

  const homeText = () => !!document.querySelector("#local-list .card-title, #local-list .empty-title");
  // The page's own mark since its document started: its scripts run
  // (DOMContentLoaded).
  // Where the page's own time went, in milliseconds since its document
  // started: its HTML received, the page's own marks in their order (its
  // scripts run, the first device list asked, answered and drawn), its
  // scripts done (DOMContentLoaded), the home view's text inserted and
  // painted.
  // When the page's scripts had run: DOMContentLoaded from the navigation
  // entry, or the page's own mark when there is no such entry.
  function scriptsDone() {
    const nav = performance.getEntriesByType("navigation")[0];
    if (nav) return nav.domContentLoadedEventStart;
    const mark = performance.getEntriesByName("scripts-run", "mark")[0];
    return mark ? mark.startTime : NaN;
  }

  function breakdown(text, shown) {
    const parts = [];
    const nav = performance.getEntriesByType("navigation")[0];
    // A page handed over with its load has no navigation entry: its HTML
    // was there when its document started.
    parts.push(["html", nav ? nav.responseEnd : 0]);
    const seen = new Set();
    for (const m of performance.getEntriesByType("mark")) {
      if (seen.has(m.name)) continue;
      seen.add(m.name);
      parts.push([m.name, m.startTime]);
    }
    parts.push(["loaded", scriptsDone()]);
    parts.push(["text", text], ["painted", shown]);
    return parts.map(([k, v]) => k + "=" + v.toFixed(1)).join(" ");
  }

  whenText(document.body, homeText, () => {
    const text = performance.now();
    painted(() => {
      const shown = performance.now();
      const loaded = scriptsDone();
      log("home painted " + wall() + " " + performance.timeOrigin.toFixed(3) + " " + loaded.toFixed(1));
      log("home breakdown " + breakdown(text, shown));
    });
  });

  if (MODE !== "connect") return;
  const card = () => document.querySelector("#local-list .card-main:not([disabled])");
  whenText(document.body, () => !!card(), () => {
    card().click();
    const live = () => ($("live-text") ? $("live-text").textContent : "").startsWith("Panel connected");
    whenText(document.body, live, () => {
      log("connected " + wall());
      const line = $("light-line");
      let last = line.textContent;
      new MutationObserver(() => {
        if (line.textContent === last) return;
        last = line.textContent;
        const text = last;
        const changed = wall();
        painted(() => log("light-line " + changed + " " + wall() + " " + text));
      }).observe(line, { subtree: true, childList: true, characterData: true });
    });
  });
})();
