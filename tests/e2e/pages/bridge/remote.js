// A page that end-to-end tests drive step by step (see tests/e2e/remote.py).
//
// The page's session is the `s` parameter of its address. It fetches step N
// from /remote/<session>/<N>.json (a file the test writes into the world's
// pages), runs it, posts the answer to /__result/<session>-<N>, and goes on
// with N + 1; N survives reloads in session storage, so a step may navigate.
// A step is {"command": name, "args": {...}} (called through the global API
// object) or {"js": "body of an async function"}. Each load also posts
// /__result/<session>-load-<K> with what the page saw when it started.
//
// A page that may be navigated away from at once (a launcher page that the
// scope guard bounces) sets `window.remoteStartDelay` (ms) before loading
// this script, so that it reports and steps only once it has stayed.
//
// The page watches, without taking part, every command call made in it (the
// page-side API announces each one with a "webframe:call" event on the
// document, which carries the command's name and arguments), and every
// error or rejection that reaches the page.
(function () {
  "use strict";
  const session = new URLSearchParams(location.search).get("s") || "remote";
  const report = (name, value) => fetch("https://app.kelvo.io/__result/" + encodeURIComponent(name), {
    method: "POST", headers: { "Content-Type": "text/plain" }, body: JSON.stringify(value),
  });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const shown = (value) => (value === undefined ? "(undefined)" : value);

  window.seenCalls = [];
  document.addEventListener("webframe:call", (event) => {
    const text = String(event.detail);
    const first = text.indexOf("\n");
    const second = text.indexOf("\n", first + 1);
    let args;
    try { args = JSON.parse(text.slice(second + 1)); } catch (error) { args = text.slice(second + 1); }
    window.seenCalls.push({ command: JSON.parse(text.slice(first + 1, second)), args, t: performance.now() });
  }, true);
  window.escaped = [];
  window.addEventListener("error", (event) => window.escaped.push("error: " + event.message));
  window.addEventListener("unhandledrejection", (event) => window.escaped.push("rejection: " + String(event.reason)));
  window.addEventListener("load", () => {
    window.loadedAt = performance.now();
    requestAnimationFrame(() => { window.firstFrameAt = performance.now(); });
  });

  let storage = null;
  try { storage = window.sessionStorage; storage.getItem("remote"); } catch (error) { storage = null; }
  const memory = {};
  const read = (key) => Number((storage ? storage.getItem(key) : memory[key]) || "0");
  const write = (key, value) => {
    memory[key] = String(value);
    try { if (storage) storage.setItem(key, String(value)); } catch (error) { /* memory only */ }
  };
  const loadKey = "remote.loads." + session;
  const stepKey = "remote.step." + session;

  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  async function run(step) {
    try {
      const value = typeof step.js === "string" ? await new AsyncFunction(step.js)()
        : await window.__WEBFRAME__.core.invoke(step.command, step.args || {});
      return { ok: value === undefined ? null : value };
    } catch (error) {
      return { error: typeof error === "string" ? error : "thrown: " + String(error) };
    }
  }

  async function nextStep(n) {
    try {
      const response = await fetch("/remote/" + encodeURIComponent(session) + "/" + n + ".json", { cache: "no-store" });
      return response.ok ? await response.json() : null;
    } catch (error) {
      return null;
    }
  }

  async function start() {
    await sleep(window.remoteStartDelay || 0);
    const load = read(loadKey) + 1;
    write(loadKey, load);
    let bounceRecord;
    try { bounceRecord = storage ? storage.getItem("kelvo.scope.bounce") : "(no storage)"; } catch (e) { bounceRecord = "(unreadable)"; }
    report(session + "-load-" + load, {
      href: location.href, referrer: document.referrer, bounceRecord,
      globals: {
        panelUrl: shown(window.__KL_PANEL_URL),
        bootLang: shown(window.__KL_BOOT_LANG),
        shellGate: shown(window.__KL_SHELL_GATE),
        desktop: window.__KELVO_DESKTOP__ === true,
        bridgeInstalled: window.__KELVO_DESKTOP_BRIDGE_INSTALLED__ === true,
        scopeGuard: window.__KL_SCOPE_GUARD__ === true,
        scopeTarget: typeof window.__klScopeTarget,
      },
    });
    for (;;) {
      const n = read(stepKey) + 1;
      const step = await nextStep(n);
      if (!step) {
        await sleep(40);
        continue;
      }
      write(stepKey, n);
      await report(session + "-" + n, await run(step));
    }
  }
  start();
})();
