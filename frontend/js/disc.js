// The cover disc: a night sky behind a blind lowered from the top, lit as a
// whole when the flat light is on, with a ring for the closed share and a
// ring that closes around it when the cover reaches an end.

import { discLabels, lightMix } from "./format.js";

const NS = "http://www.w3.org/2000/svg";
const R = 80;
const C = 100;
const RING = 2 * Math.PI * 90;
const SEAL = 2 * Math.PI * 96;
const DARK = [12, 17, 32];
const WARM = [255, 238, 204];

function svg(tag, attrs, parent) {
  const node = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  if (parent) parent.append(node);
  return node;
}

// A fixed star field, the same on every start.
function stars(parent) {
  let seed = 7;
  const rnd = () => {
    seed = (seed * 16807) % 2147483647;
    return seed / 2147483647;
  };
  for (let i = 0; i < 46; i++) {
    const x = C - R + rnd() * 2 * R;
    const y = C - R + rnd() * 2 * R;
    svg("circle", { cx: x.toFixed(1), cy: y.toFixed(1), r: (0.5 + rnd() * 1.3).toFixed(2), class: "star" }, parent);
  }
}

// Writes an attribute only when it differs, so a still cover costs nothing.
function put(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

const mix = (k) => "rgb(" + DARK.map((d, i) => Math.round(d + (WARM[i] - d) * k)).join(",") + ")";

export class Disc {
  constructor(host) {
    this.host = host;
    host.replaceChildren();
    const root = svg("svg", { viewBox: "0 0 200 200", class: "disc", role: "img", "aria-label": "Cover unknown" });
    const defs = svg("defs", {}, root);
    const discClip = svg("clipPath", { id: "disc-clip" }, defs);
    svg("circle", { cx: C, cy: C, r: R }, discClip);
    const skyClip = svg("clipPath", { id: "sky-clip" }, defs);
    this.skyClipRect = svg("rect", { x: C - R, y: C - R, width: 2 * R, height: 2 * R }, skyClip);
    const grad = svg("linearGradient", { id: "sky-grad", x1: 0, y1: 0, x2: 0, y2: 1 }, defs);
    svg("stop", { offset: "0", "stop-color": "#1c2f66" }, grad);
    svg("stop", { offset: "1", "stop-color": "#070b1c" }, grad);

    svg("circle", { cx: C, cy: C, r: R + 2, class: "disc-rim" }, root);
    const inner = svg("g", { "clip-path": "url(#disc-clip)" }, root);
    svg("rect", { x: C - R, y: C - R, width: 2 * R, height: 2 * R, class: "disc-dark" }, inner);
    this.sky = svg("g", { "clip-path": "url(#sky-clip)" }, inner);
    svg("rect", { x: C - R, y: C - R, width: 2 * R, height: 2 * R, fill: "url(#sky-grad)" }, this.sky);
    stars(this.sky);
    this.edge = svg("line", { x1: C - R, x2: C + R, y1: C - R, y2: C - R, class: "blind-edge" }, inner);
    this.lit = svg("rect", { x: C - R, y: C - R, width: 2 * R, height: 2 * R, class: "disc-lit" }, inner);

    svg("circle", { cx: C, cy: C, r: 90, class: "ring-track" }, root);
    this.ring = svg("circle", {
      cx: C, cy: C, r: 90, class: "ring-closed", "stroke-dasharray": RING.toFixed(2),
      "stroke-dashoffset": RING.toFixed(2), transform: "rotate(-90 100 100)",
    }, root);
    this.seal = svg("circle", {
      cx: C, cy: C, r: 96, class: "ring-seal", "stroke-dasharray": SEAL.toFixed(2),
      "stroke-dashoffset": SEAL.toFixed(2), transform: "rotate(-90 100 100)",
    }, root);
    this.lightText = svg("text", { x: C, y: 88, class: "disc-light", "text-anchor": "middle" }, root);
    this.pctText = svg("text", { x: C, y: 122, class: "disc-pct", "text-anchor": "middle" }, root);
    this.root = root;
    host.append(root);
  }

  // d: {cover, fraction, position, light, brightness, correcting, hasLight,
  // unknown, sealed}
  draw(d) {
    const f = Math.min(1, Math.max(0, d.fraction));
    const labels = discLabels(d);
    const top = C - R + f * 2 * R;
    put(this.skyClipRect, "y", top.toFixed(2));
    put(this.skyClipRect, "height", ((1 - f) * 2 * R).toFixed(2));
    put(this.edge, "y1", top.toFixed(2));
    put(this.edge, "y2", top.toFixed(2));
    this.root.classList.toggle("unknown", !!d.unknown);
    this.root.classList.toggle("is-lit", !!d.light && !d.unknown);
    put(this.lit, "fill", mix(lightMix(d.brightness)));
    put(this.ring, "stroke-dashoffset", (RING * (1 - f)).toFixed(2));
    this.root.classList.toggle("sealed", !!d.sealed);
    if (this.lightText.textContent !== labels.lightLabel) this.lightText.textContent = labels.lightLabel;
    if (this.pctText.textContent !== labels.percent) this.pctText.textContent = labels.percent;
    put(this.root, "aria-label", labels.name);
  }
}
