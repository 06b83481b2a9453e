// The Kelvo desktop bridge.
//
// The shell injects this script into the top frame of every page that its
// main window and the windows opened by `kelvo_open_window` load, after the
// lines that set the window's globals and before any script of the page. It
// makes the panel page behave in the desktop shell as it does in the maker's
// mobile shell, without any change to the panel's own code.
//
// Four sections, in this order, each in a scope of its own; they share
// nothing but the page's global object:
//   1. the speech bridge, which serves the page's speech messages through the
//      shell's speech commands;
//   2. the launcher scope guard, which sends a window that lands on the
//      platform's launcher entry page back to its own panel;
//   3. the package-install bridge, for the package-store panel;
//   4. the page-ready report, which tells the shell that the page has painted.
//
// Commands are called only through the window framework's page-side API:
// `window.__WEBFRAME__.core.invoke(name, args)` (the global API object) and
// `window.__WEBFRAME_INTERNALS__.invoke(name, args)` (the internal call
// function); both answer with a promise that rejects with a plain error text.
// The script never lets an error escape into the page: every handler catches
// what it causes and every promise it makes ends in a catch.
//
// The build fills in the maker's domain where a section sets MAKER_DOMAIN;
// each section that needs it declares it itself.

// ---------------------------------------------------------------------------
// Section 1: speech bridge.
//
// The page posts its speech requests as window messages to its parent frame,
// which in the desktop window is its own window. Messages are taken only from
// the page's own origin, the maker's domain and its subdomains, "localhost"
// and "127.0.0.1". Availability is probed once per document, on the first
// ping or speak request; a request that arrives while that probe is still
// under way is treated as if no speech were available. When speech is
// unavailable no pong is posted, so the page keeps its own speech fallback.
(function speechBridge() {
  "use strict";
  try {
    if (window.__KELVO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__KELVO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__KELVO_DESKTOP__ = true;
  } catch (error) {
    return;
  }

  const MAKER_DOMAIN = "@KELVO_MAKER_DOMAIN@";
  const LONGEST_TEXT = 400; // UTF-16 code units
  const DEFAULT_LANG = "fa-IR";
  const DEFAULT_RATE = 1.0;
  const HIGHEST_RATE = 2;
  const PREFIX = "kelvo.tts.";

  let probed = false;
  let available = false;

  // A command call through the global API object; a missing API rejects.
  function call(command, args) {
    try {
      return Promise.resolve(window.__WEBFRAME__.core.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // Whether speech is available: asked of the shell once; a probe made
  // while that question is open answers the current value, false.
  function probe() {
    if (probed) return Promise.resolve(available);
    probed = true;
    return call("tts_available", {}).then(
      (answer) => {
        available = !!answer;
        return available;
      },
      () => available);
  }

  function trusted(origin) {
    if (origin === window.location.origin) return true;
    let host;
    try {
      host = new URL(origin).hostname;
    } catch (error) {
      return false;
    }
    return host === MAKER_DOMAIN || host.endsWith("." + MAKER_DOMAIN) || host === "localhost" ||
      host === "127.0.0.1";
  }

  function speak(data) {
    const text = typeof data.text === "string" ? data.text.slice(0, LONGEST_TEXT).trim() : "";
    if (!text) return;
    const lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
    const rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= HIGHEST_RATE ? data.rate
      : DEFAULT_RATE;
    probe().then((ok) => (ok ? call("tts_speak", { text, lang, rate }) : undefined)).catch(() => {});
  }

  function stop() {
    if (!available) return;
    call("tts_stop", {}).catch(() => {});
  }

  function ping(event) {
    probe().then((ok) => {
      if (!ok) return;
      try {
        const target = event.source || window;
        target.postMessage({ type: PREFIX + "pong" }, event.origin === "null" ? "*" : event.origin);
      } catch (error) {
        // The page's window may be gone or refuse the message; the page
        // then keeps its own speech.
      }
    }).catch(() => {});
  }

  function onMessage(event) {
    const data = event.data;
    if (!data || typeof data !== "object") return;
    const type = data.type;
    if (typeof type !== "string" || !type.startsWith(PREFIX)) return;
    if (!trusted(event.origin)) return;
    if (type === PREFIX + "speak") speak(data);
    else if (type === PREFIX + "stop") stop();
    else if (type === PREFIX + "ping") ping(event);
  }

  try {
    window.addEventListener("message", (event) => {
      try {
        onMessage(event);
      } catch (error) {
        // A message the bridge cannot read is not for it.
      }
    });
  } catch (error) {
    // Without message events there is nothing to serve.
  }
})();

// ---------------------------------------------------------------------------
// Section 2: launcher scope guard.
//
// When the window lands on the platform's launcher entry page on its own
// panel's origin, or comes to another path of that origin straight from the
// launcher, it is sent back to its start address (`__KL_PANEL_URL`). Sign-in
// and hand-off addresses are never interrupted, and the browser panel, which
// may show any address, is never bounced. At most three bounces happen while
// the last one is less than 15 s old, counted in session storage; where
// session storage cannot be used, a `klb` counter in the address allows two.
(function launcherScopeGuard() {
  "use strict";
  const HANDOFF_PARAMETERS = ["auth", "next", "redirect", "share", "kelvo_sso", "signin", "login", "ticket"];
  const LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  const EXEMPT_PANEL = "/app/browser";
  const BOUNCE_KEY = "kelvo.scope.bounce";
  const MOST_BOUNCES = 3;
  const BOUNCE_MEMORY_MS = 15000;
  const MOST_FALLBACK_BOUNCES = 2;

  function parse(text) {
    if (typeof text !== "string") return null;
    try {
      return new URL(text);
    } catch (error) {
      return null;
    }
  }

  // Opaque origins ("null") are never the same origin as anything.
  function sameOrigin(a, b) {
    return a.origin !== "null" && a.origin === b.origin;
  }

  // The decision: the address to go back to, or "" to stay. Pure: it reads
  // nothing but its arguments (start address, current address, referrer).
  function scopeTarget(startAddress, currentAddress, referrer) {
    const start = parse(startAddress);
    const current = parse(currentAddress);
    if (!start || !current || !sameOrigin(start, current)) return "";
    const panel = /^\/app\/([^/]+)/.exec(start.pathname);
    if (!panel) return "";
    const ownPath = "/app/" + panel[1];
    if (ownPath === EXEMPT_PANEL) return "";
    const path = current.pathname;
    if (path === ownPath || path.startsWith(ownPath + "/")) return "";
    if (HANDOFF_PARAMETERS.some((name) => current.searchParams.has(name))) return "";
    if (LAUNCHER_PATHS.includes(path)) return start.href;
    const from = referrer ? parse(referrer) : null;
    if (from && sameOrigin(from, start) && LAUNCHER_PATHS.includes(from.pathname)) return start.href;
    return "";
  }

  try {
    window.__klScopeTarget = scopeTarget;
  } catch (error) {
    // Page code and tests then lack the function; the guard does not.
  }

  // Bounces so far within the memory window; throws when session storage
  // cannot be used or holds a record that is not JSON.
  function recentBounces(storage) {
    const text = storage.getItem(BOUNCE_KEY);
    if (text === null) return 0;
    const record = JSON.parse(text);
    const fresh = record !== null && typeof record === "object" && typeof record.t === "number" &&
      Date.now() - record.t < BOUNCE_MEMORY_MS && typeof record.n === "number";
    return fresh ? Math.trunc(record.n) : 0;
  }

  // Counts in the address instead: the number after "klb=" in this address.
  function bounceCountedInAddress(target) {
    const found = /[?&]klb=(\d+)/.exec(window.location.href);
    const count = found ? Number(found[1]) : 0;
    if (count >= MOST_FALLBACK_BOUNCES) return;
    const next = new URL(target);
    next.searchParams.set("klb", String(count + 1));
    window.location.replace(next.href);
  }

  function bounce(target) {
    try {
      const storage = window.sessionStorage;
      const count = recentBounces(storage);
      if (count >= MOST_BOUNCES) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: Date.now() }));
    } catch (error) {
      bounceCountedInAddress(target);
      return;
    }
    window.location.replace(target);
  }

  try {
    if (window.__KL_SCOPE_GUARD__) return;
    window.__KL_SCOPE_GUARD__ = true;
    if (window.top !== window) return;
    const start = window.__KL_PANEL_URL;
    if (typeof start !== "string" || start === "") return;
    const target = scopeTarget(start, window.location.href, document.referrer || "");
    if (target) bounce(target);
  } catch (error) {
    // The guard never breaks a page: on any failure the page stays.
  }
})();

// ---------------------------------------------------------------------------
// Section 3: package-install bridge.
//
// Serves the package-store panel's install requests through the package
// commands; active only on "/app/pellan-desktop" and below, and only where
// the window framework's call functions are present. The page posts
// requests to its own window ({kelvoPellan: 1, op, ...}) and gets replies
// there ({kelvoPellanReply: 1, op, ...}, never carrying `kelvoPellan`).
//
// An install downloads the package with the page's cookies, from https
// addresses on the maker's domain only, and streams it into the shell in
// blocks of exactly 2 MiB (the last one smaller), each one base64 text with
// "=" only at its end: the shell's decoder stops at the first "=", so
// slices encoded one by one must be a multiple of 3 bytes long, or a
// package of unknown size would arrive corrupt without any error. At most
// one block plus one piece is held in the page. Any failure of a job that
// has begun its download drops the shell's partial download with
// `kelvo_pellan_cancel`. A progress reply's `rate` is the bytes since the
// previous one times 1000 divided by the milliseconds between, not rounded.
//
// The shell keeps one package download, which each begin replaces, so the
// install jobs run one at a time, in the order of their requests: a job is
// entered when its request is accepted and waits for the job before it to
// end; its "downloading" reply comes when its own download starts. A cancel
// reaches a waiting job too, which then ends at once with "cancelled" and
// leaves the shell's download, which is the running job's, alone.
(function packageInstallBridge() {
  "use strict";
  const MAKER_DOMAIN = "@KELVO_MAKER_DOMAIN@";
  const BLOCK_BYTES = 2 * 1024 * 1024;
  const SLICE_BYTES = 32766; // a multiple of 3
  const PROGRESS_MS = 500;
  const SIZE_SLACK = 4096;

  function hasApi() {
    const api = window.__WEBFRAME__;
    return !!(api && api.core && typeof api.core.invoke === "function");
  }

  function hasInternals() {
    const internals = window.__WEBFRAME_INTERNALS__;
    return !!(internals && typeof internals.invoke === "function");
  }

  // A command call, through whichever call function is present now.
  function call(command, args) {
    try {
      if (hasApi()) return Promise.resolve(window.__WEBFRAME__.core.invoke(command, args));
      if (hasInternals()) return Promise.resolve(window.__WEBFRAME_INTERNALS__.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
    return Promise.reject(new Error("no shell"));
  }

  function reasonOf(error) {
    if (error !== null && typeof error === "object" && "message" in error) return String(error.message);
    return String(error);
  }

  function reply(fields) {
    try {
      window.postMessage(Object.assign({ kelvoPellanReply: 1 }, fields), window.location.origin);
    } catch (error) {
      // A page that cannot be posted to gets no reply.
    }
  }

  function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  }

  const KELVO_ADDRESS = new RegExp("^https://([a-z0-9-]+\\.)*" + escapeRegExp(MAKER_DOMAIN) + "/", "i");

  // The file name the shell is given: the last path segment, decoded, or
  // the job key + ".exe" for an address ending in "/".
  function fileNameOf(address, key) {
    const path = address.split("?")[0];
    const segment = path.slice(path.lastIndexOf("/") + 1);
    if (segment === "") return String(key) + ".exe";
    try {
      return decodeURIComponent(segment);
    } catch (error) {
      return segment;
    }
  }

  // One base64 text built from slices of a multiple of 3 bytes, so that
  // padding can only come at its very end and no single string operation
  // takes the whole block. The engine's own encoder where it has one (much
  // faster), else btoa.
  function toBase64(bytes) {
    const native = typeof bytes.toBase64 === "function";
    let text = "";
    for (let at = 0; at < bytes.length; at += SLICE_BYTES) {
      const slice = bytes.subarray(at, at + SLICE_BYTES);
      text += native ? slice.toBase64() : window.btoa(String.fromCharCode.apply(null, slice));
    }
    return text;
  }

  // Pieces read but not yet handed to the shell.
  function PieceBuffer() {
    this.pieces = [];
    this.bytes = 0;
  }
  PieceBuffer.prototype.add = function (piece) {
    if (piece.length === 0) return;
    this.pieces.push(piece);
    this.bytes += piece.length;
  };
  // The first `size` bytes as one block, taken out.
  PieceBuffer.prototype.take = function (size) {
    const block = new Uint8Array(size);
    let filled = 0;
    while (filled < size) {
      const piece = this.pieces[0];
      const need = size - filled;
      if (piece.length <= need) {
        block.set(piece, filled);
        filled += piece.length;
        this.pieces.shift();
      } else {
        block.set(piece.subarray(0, need), filled);
        this.pieces[0] = piece.subarray(need);
        filled += need;
      }
    }
    this.bytes -= size;
    return block;
  };

  const jobs = new Map();

  function sendBlock(block) {
    return call("kelvo_pellan_chunk", { data: toBase64(block) });
  }

  async function download(request, key, job, address) {
    const checkCancelled = () => {
      if (job.cancelled) throw new Error("cancelled");
    };
    const options = { credentials: "include" };
    if (job.controller) options.signal = job.controller.signal;
    const response = await window.fetch(address, options);
    if (!response.ok || !response.body) throw new Error("download " + response.status);
    checkCancelled();
    const size = typeof request.size === "number" && Number.isFinite(request.size) ? request.size : 0;
    const length = Number(response.headers.get("content-length"));
    let total = 0;
    if (Number.isFinite(length) && length > 0) total = length;
    else if (size > 0) total = size;
    await call("kelvo_pellan_begin", { filename: fileNameOf(address, key), total: total === 0 ? null : total });
    checkCancelled();

    const reader = response.body.getReader();
    const buffer = new PieceBuffer();
    let received = 0;
    let lastTime = Date.now();
    let lastReceived = 0;
    for (;;) {
      const { done, value } = await reader.read();
      checkCancelled();
      if (done) break;
      const piece = value instanceof Uint8Array ? value : new Uint8Array(value);
      buffer.add(piece);
      received += piece.length;
      const now = Date.now();
      if (now - lastTime >= PROGRESS_MS) {
        const rate = ((received - lastReceived) * 1000) / (now - lastTime);
        reply({ op: "progress", key, received, total, rate });
        lastTime = now;
        lastReceived = received;
      }
      while (buffer.bytes >= BLOCK_BYTES) {
        await sendBlock(buffer.take(BLOCK_BYTES));
        checkCancelled();
      }
    }
    if (buffer.bytes > 0) await sendBlock(buffer.take(buffer.bytes));
    reply({ op: "progress", key, received, total: total === 0 ? received : total, rate: 0 });
    reply({ op: "state", key, state: "verifying" });
    if (size !== 0 && Math.abs(received - size) > SIZE_SLACK) throw new Error("size differs from the catalogue");
    checkCancelled();
    reply({ op: "state", key, state: "installing" });
    return call("kelvo_pellan_install", { kind: typeof request.kind === "string" ? request.kind : null });
  }

  // Each job's download begins when the job before it has ended, however
  // it ended (its dropping of the shell's download included).
  let lastJob = Promise.resolve();

  function install(request) {
    const key = request.key;
    let address = typeof request.url === "string" ? request.url : null;
    if (address !== null) {
      try {
        address = new URL(address, window.location.href).href;
      } catch (error) {
        // An address that does not resolve is judged as it was given.
      }
    }
    if (address === null || !KELVO_ADDRESS.test(address)) {
      reply({ op: "state", key, state: "failed", reason: "not a Kelvo address" });
      return;
    }
    const job = {
      cancelled: false,
      waiting: true,
      controller: typeof window.AbortController === "function" ? new window.AbortController() : null,
    };
    jobs.set(key, job);
    lastJob = lastJob.then(() => runJob(request, key, job, address)).catch(() => {});
  }

  async function runJob(request, key, job, address) {
    // Ended by a cancel while it waited.
    if (!job.waiting) return;
    job.waiting = false;
    const forget = () => {
      if (jobs.get(key) === job) jobs.delete(key);
    };
    reply({ op: "state", key, state: "downloading" });
    let answer;
    try {
      answer = await download(request, key, job, address);
    } catch (error) {
      const cancelled = job.cancelled;
      forget();
      await call("kelvo_pellan_cancel", {}).catch(() => {});
      reply({ op: "state", key, state: cancelled ? "cancelled" : "failed", reason: reasonOf(error) });
      return;
    }
    forget();
    if (answer && answer.exit === 0) {
      reply({ op: "state", key, state: "installed", path: typeof answer.path === "string" ? answer.path : "" });
      return;
    }
    const code = answer && answer.exit !== undefined && answer.exit !== null ? answer.exit : "?";
    reply({ op: "state", key, state: "failed", reason: "installer exit " + code });
  }

  // A waiting job ends at once; the shell's download belongs to the
  // running job, so it is left alone.
  function cancel(key) {
    const job = jobs.get(key);
    if (!job) return;
    job.cancelled = true;
    if (job.waiting) {
      job.waiting = false;
      jobs.delete(key);
      reply({ op: "state", key, state: "cancelled", reason: "cancelled" });
      return;
    }
    if (job.controller) job.controller.abort();
  }

  function serve(request) {
    switch (request.op) {
      case "hello":
        reply({ op: "hello", ok: true });
        return;
      case "installed":
        call("kelvo_pellan_installed", {}).then(
          (apps) => reply({ op: "installed", id: request.id, apps: Array.isArray(apps) ? apps : [] }),
          () => reply({ op: "installed", id: request.id, apps: [] }));
        return;
      case "launch":
        call("kelvo_pellan_launch", { path: typeof request.path === "string" ? request.path : "" }).then(
          () => reply({ op: "launched", id: request.id }),
          (error) => reply({ op: "launched", id: request.id, error: reasonOf(error) }));
        return;
      case "cancel":
        cancel(request.key);
        return;
      case "install":
        install(request);
        return;
      default:
    }
  }

  try {
    const path = new URL(window.location.href).pathname;
    if (!/^\/app\/pellan-desktop(\/|$)/.test(path) || !(hasApi() || hasInternals())) return;
    window.addEventListener("message", (event) => {
      try {
        if (event.source !== window) return;
        const data = event.data;
        if (data === null || typeof data !== "object" || data.kelvoPellan !== 1) return;
        serve(data);
      } catch (error) {
        // A request that cannot be served gets no reply.
      }
    });
    reply({ op: "hello", ok: true });
  } catch (error) {
    // Without an address or events the section stays off.
  }
})();

// ---------------------------------------------------------------------------
// Section 4: page-ready report.
//
// Once the document has loaded, one animation frame and then 120 ms later,
// `kelvo_app_ready` tells the shell that the page has painted, so that the
// splash can make way for the main window. A hidden document, as the main
// window's is until the splash makes way, gets no animation frames at all
// (WebKit runs none for a view that is not shown), so there the report
// waits only the 120 ms: waiting for a frame would keep the splash up for
// its whole time. The report is made once per page
// load, and the shell's answer (a refusal in any window but the main one, or
// on a page of another host) is ignored. A page that wants to decide for
// itself carries <meta name="kelvo-splash" content="manual"> and calls
// `kelvo_app_ready` when its first real screen is up.
(function pageReadyReport() {
  "use strict";
  const SETTLE_MS = 120;

  function reportsItself() {
    for (const meta of document.getElementsByTagName("meta")) {
      if (meta.getAttribute("name") === "kelvo-splash" && meta.getAttribute("content") === "manual") return true;
    }
    return false;
  }

  try {
    const internals = window.__WEBFRAME_INTERNALS__;
    if (!internals || typeof internals.invoke !== "function" || window.top !== window) return;
    const report = () => {
      try {
        Promise.resolve(internals.invoke("kelvo_app_ready", {})).catch(() => {});
      } catch (error) {
        // A refused report changes nothing for the page.
      }
    };
    const loaded = () => {
      try {
        if (reportsItself()) return;
        if (document.visibilityState === "hidden") window.setTimeout(report, SETTLE_MS);
        else window.requestAnimationFrame(() => window.setTimeout(report, SETTLE_MS));
      } catch (error) {
        // Without animation frames the splash waits out its time instead.
      }
    };
    if (document.readyState === "complete") loaded();
    else window.addEventListener("load", loaded, { once: true });
  } catch (error) {
    // Nothing to report with.
  }
})();
