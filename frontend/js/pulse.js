// The slow pulse of busy badges and of the dots of present routes. A running
// CSS animation would make the web view redraw every display frame for as
// long as it is shown, so the pulse is two states instead: one timer flips a
// class on the document for every pulsing element at once, and it stops by
// itself as soon as nothing that pulses is shown.

export const PULSE_MS = 900;
const PULSING = ".pulse, .route .dot";

let timer = 0;

function visiblePulse() {
  for (const node of document.querySelectorAll(PULSING)) {
    if (node.getClientRects().length > 0) return true;
  }
  return false;
}

function tick() {
  const root = document.documentElement;
  if (!visiblePulse()) {
    clearInterval(timer);
    timer = 0;
    root.classList.remove("pulse-dim");
    return;
  }
  root.classList.toggle("pulse-dim");
}

// Called after drawing something that may pulse: starts the timer when it
// is not running.
export function wakePulse() {
  if (timer) return;
  timer = setInterval(tick, PULSE_MS);
}

export const pulseRunning = () => timer !== 0;
