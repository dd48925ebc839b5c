// The program's operations as the page calls them: api.Name(...args) answers
// a promise. The window layer provides the bridge with the names of the
// operations this program binds; an operation outside that list is not
// called at all and rejects with a clear error.

const bridge = window.kr4bridge;
const bound = new Set(bridge && Array.isArray(bridge.ops) ? bridge.ops : []);

export function has(op) {
  return bound.has(op);
}

function call(op, ...args) {
  if (!bridge) return Promise.reject(new Error("the program is not reachable from this page"));
  if (!bound.has(op)) return Promise.reject(new Error("the operation " + op + " is not available in this program"));
  return bridge.call(op, ...args);
}

export const api = new Proxy(Object.freeze({}), {
  get: (_, op) => (typeof op === "string" ? (...args) => call(op, ...args) : undefined),
});

export function onEvent(name, fn) {
  if (bridge) bridge.on(name, fn);
}

export function bridgeReady() {
  if (bridge) bridge.ready();
}
