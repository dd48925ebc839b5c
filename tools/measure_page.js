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
  whenText(document.body, homeText, () =>
    painted(() => log("home painted " + wall() + " " + performance.timeOrigin.toFixed(3))),
  );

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
