// The slow pulse of busy badges and of the dots of present routes. A running
// CSS animation would make the web view redraw every display frame for as
// long as it is shown, so the pulse is two states instead: one timer flips a
// class on every pulsing element at once (on the elements themselves, so that
// nothing else of the page is looked at again), and it stops by itself as
// soon as nothing that pulses is shown.

export const PULSE_MS = 1200;
const PULSING = ".pulse, .route .dot";

let timer = 0;

let dim = false;

function tick() {
  dim = !dim;
  let shown = 0;
  for (const node of document.querySelectorAll(PULSING)) {
    if (node.getClientRects().length === 0) continue;
    shown += 1;
    node.classList.toggle("dim", dim);
  }
  if (shown > 0) return;
  clearInterval(timer);
  timer = 0;
  dim = false;
  for (const node of document.querySelectorAll(".dim")) node.classList.remove("dim");
}

// Called after drawing something that may pulse: starts the timer when it
// is not running.
export function wakePulse() {
  if (timer) return;
  timer = setInterval(tick, PULSE_MS);
}

export const pulseRunning = () => timer !== 0;
