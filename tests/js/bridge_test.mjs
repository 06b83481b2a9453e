// The bridge script's rules, run in node on the text the shell embeds:
//
//   node tests/js/bridge_test.mjs build/scripts/bridge.js
//
// Each case runs the script in a fresh fake page: a window with a location,
// a document, session storage, message and load events, animation frames and
// a clock that the case moves by hand, and the window framework's two call
// functions, which record every command and answer as the case says. What
// only a real web view can show (real origins of real frames, real session
// storage, real painting) is covered by tests/e2e/test_bridge.py.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import vm from "node:vm";

const SCRIPT = fs.readFileSync(process.argv[2] ?? "build/scripts/bridge.js", "utf8");
const MAKER = /const MAKER_DOMAIN = "([^"]+)";/.exec(SCRIPT)?.[1];
assert.ok(MAKER && !MAKER.includes("@"), "the script carries a filled-in maker domain");
const PANEL_HOST = "app." + MAKER;
const START = `https://${PANEL_HOST}/app/mirvals?standalone=1&sv=1.0.0.15`;
const T0 = 1_700_000_000_000;

const escaped = [];
process.on("unhandledRejection", (reason) => escaped.push(reason));

// Objects made inside the page compared as plain data.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// Lets promise callbacks run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

class FakePage {
  constructor({
    href = `https://${PANEL_HOST}/`, referrer = "", panelUrl = START, storage = "memory", stored = {},
    readyState = "loading", visibilityState = "visible", metas = [], answers = {}, globalApi = true, internals = true,
    top = true, animationFrames = true,
  } = {}) {
    this.now = T0;
    this.timers = [];
    this.frames = [];
    this.listeners = [];
    this.calls = [];
    this.replaced = [];
    this.posted = [];
    this.answers = { tts_available: true, ...answers };
    this.store = new Map(Object.entries(stored));
    const page = this;

    const win = {
      URL, URLSearchParams, console,
      Date: class extends Date { static now() { return page.now; } },
      location: {
        get href() { return page.href; },
        get origin() { return new URL(page.href).origin; },
        replace(address) { page.replaced.push(String(address)); },
      },
      document: {
        readyState, referrer, visibilityState,
        getElementsByTagName: (name) => (name === "meta" ? metas.map((attributes) => ({
          getAttribute: (key) => (key in attributes ? attributes[key] : null),
        })) : []),
      },
      addEventListener(type, listener, options) {
        page.listeners.push({ type, listener, once: !!(options && options.once) });
      },
      postMessage(message, origin) { page.posted.push({ target: "window", message: plain(message), origin }); },
      setTimeout(fn, ms) { page.timers.push({ at: page.now + (ms || 0), fn }); },
    };
    if (animationFrames) win.requestAnimationFrame = (fn) => page.frames.push(fn);
    if (storage === "memory" || storage === "full") {
      win.sessionStorage = {
        getItem: (key) => (page.store.has(key) ? page.store.get(key) : null),
        setItem: (key, value) => {
          if (storage === "full") throw new Error("QuotaExceededError");
          page.store.set(key, String(value));
        },
      };
    } else if (storage === "blocked") {
      Object.defineProperty(win, "sessionStorage", { get() { throw new Error("SecurityError"); } });
    }
    const record = (via) => (command, args) => {
      page.calls.push({ via, command, args: plain(args) });
      const answer = page.answers[command];
      if (typeof answer === "function") return answer(args);
      if (answer instanceof Error) return Promise.reject(answer.message);
      return Promise.resolve(answer === undefined ? null : answer);
    };
    if (globalApi) win.__WEBFRAME__ = Object.freeze({ core: Object.freeze({ invoke: record("api") }) });
    if (internals) win.__WEBFRAME_INTERNALS__ = Object.freeze({ invoke: record("internals") });
    win.window = win;
    win.top = top ? win : {};
    win.__KL_PANEL_URL = panelUrl;
    this.href = href;
    this.window = win;
    vm.createContext(win);
  }

  run() {
    vm.runInContext(SCRIPT, this.window);
    return this;
  }

  dispatch(type, event = {}) {
    for (const entry of [...this.listeners]) {
      if (entry.type !== type) continue;
      if (entry.once) this.listeners.splice(this.listeners.indexOf(entry), 1);
      entry.listener(event);
    }
  }

  // A window message from `origin`, from a source window that records what
  // it is sent (or none).
  async message(data, origin = new URL(this.href).origin, { source = true } = {}) {
    const page = this;
    const from = source ? { postMessage(message, target) { page.posted.push({ target: "source", message: plain(message), origin: target }); } }
      : null;
    this.dispatch("message", { data, origin, source: from });
    await settle();
  }

  async advance(ms) {
    const until = this.now + ms;
    for (;;) {
      this.timers.sort((a, b) => a.at - b.at);
      const next = this.timers[0];
      if (!next || next.at > until) break;
      this.timers.shift();
      this.now = next.at;
      next.fn();
      await settle();
    }
    this.now = until;
    await settle();
  }

  async frame() {
    const due = this.frames.splice(0);
    for (const fn of due) fn(this.now);
    await settle();
  }

  commands(command) {
    return this.calls.filter((c) => !command || c.command === command);
  }
}

async function noEscapes() {
  await settle();
  assert.deepEqual(escaped.splice(0), [], "no promise rejection escaped into the page");
}

// ------------------------------------------------------------ scope target

test("__klScopeTarget: the decision table", () => {
  const target = new FakePage({ panelUrl: "" }).run().window.__klScopeTarget;
  const origin = `https://${PANEL_HOST}`;
  const cases = [
    // [start, current, referrer, expected]
    [START, `${origin}/`, "", START],
    [START, origin, "", START],
    [START, `${origin}/index.html`, "", START],
    [START, `${origin}/index.htm`, "", START],
    [START, `${origin}/home`, "", START],
    [START, `${origin}/?klb=1`, "", START],
    [START, `${origin}/#next=1`, "", START], // a fragment is not the query
    [START, `${origin}/?NEXT=1`, "", START], // parameter names are matched exactly
    ...["auth", "next", "redirect", "share", "kelvo_sso", "signin", "login", "ticket"].flatMap((name) => [
      [START, `${origin}/?${name}=/app/x`, "", ""],
      [START, `${origin}/?a=1&${name}`, "", ""],
    ]),
    [START, `${origin}/home/`, "", ""],
    [START, `${origin}/Home`, "", ""],
    [START, `${origin}/app/mirvals`, "", ""],
    [START, `${origin}/app/mirvals/`, "", ""],
    [START, `${origin}/app/mirvals/settings?x=1`, "", ""],
    [START, `${origin}/profile`, "", ""],
    [START, `${origin}/app/other/x`, `${origin}/home`, START],
    [START, `${origin}/app/other/x`, `${origin}/`, START],
    [START, `${origin}/app/mirvals2`, `${origin}/`, START], // another panel, not a sub-path of ours
    [START, `${origin}/app/other/x`, `${origin}/app/mirvals`, ""],
    [START, `${origin}/app/other/x`, `https://globe.${MAKER}/`, ""],
    [START, `${origin}/app/other/x`, `${origin}:8443/`, ""],
    [START, `${origin}/app/other/x`, "not an address", ""],
    [START, `${origin}/app/other/x?login=1`, `${origin}/`, ""],
    [START, `https://globe.${MAKER}/`, "", ""],
    [START, `http://${PANEL_HOST}/`, "", ""],
    [START, `${origin}:8443/`, "", ""],
    [START, "about:blank", "", ""],
    [START, "not an address", "", ""],
    [`${origin}/app/browser?standalone=1`, `${origin}/`, "", ""],
    [`${origin}/app/browser/x`, `${origin}/home`, "", ""],
    [`${origin}/app/Browser`, `${origin}/`, "", `${origin}/app/Browser`],
    [`${origin}/app/`, `${origin}/`, "", ""],
    [`${origin}/app//x`, `${origin}/`, "", ""],
    [`${origin}/`, `${origin}/`, "", ""],
    [`${origin}/application/x`, `${origin}/`, "", ""],
    ["", `${origin}/`, "", ""],
    ["about:blank", "about:blank", "", ""],
    // Opaque origins (as of the shell's own app: pages) never match, not even each other.
    ["app://localhost/app/mirvals", "app://localhost/", "", ""],
    [START, `${origin}/app/other/x`, "app://localhost/", ""],
    // The answer is the start address as the parser writes it.
    [`https://APP.${MAKER}/app/x/../mirvals?a=1`, `${origin}/`, "", `${origin}/app/mirvals?a=1`],
    [undefined, `${origin}/`, "", ""],
    [START, 5, "", ""],
    [START, `${origin}/app/other`, null, ""],
  ];
  for (const [start, current, referrer, expected] of cases) {
    assert.equal(target(start, current, referrer), expected, JSON.stringify([start, current, referrer]));
  }
});

// ------------------------------------------------------------ scope guard

test("guard: a landing on the launcher is sent back and counted", async () => {
  const page = new FakePage().run();
  assert.deepEqual(page.replaced, [START]);
  assert.deepEqual(JSON.parse(page.store.get("kelvo.scope.bounce")), { n: 1, t: T0 });
  assert.equal(page.window.__KL_SCOPE_GUARD__, true);
  await noEscapes();
});

test("guard: three bounces within 15 s, then the page stays; the count forgets after 15 s", () => {
  const store = {};
  let now = T0;
  const land = () => {
    const page = new FakePage({ stored: store });
    page.now = now;
    page.run();
    Object.assign(store, Object.fromEntries(page.store));
    return page.replaced.length;
  };
  assert.deepEqual([land(), land(), land(), land()], [1, 1, 1, 0]);
  now += 14_999;
  assert.equal(land(), 0, "the last bounce is less than 15 s old");
  now += 1;
  assert.equal(land(), 1, "15 s after the last bounce the count starts again");
  assert.equal(JSON.parse(store["kelvo.scope.bounce"]).n, 1);
});

test("guard: stored records that are not a fresh count read as no bounces", () => {
  const cases = [
    ["null", 1], ["5", 1], ["[3]", 1], ['{"n":3}', 1], ['{"t":' + T0 + "}", 1], ['{"n":"3","t":' + T0 + "}", 1],
    ['{"n":3,"t":"' + T0 + '"}', 1], ['{"n":2.9,"t":' + T0 + "}", 3], ['{"n":3,"t":' + (T0 - 15_000) + "}", 1],
  ];
  for (const [stored, next] of cases) {
    const page = new FakePage({ stored: { "kelvo.scope.bounce": stored } }).run();
    assert.equal(page.replaced.length, 1, stored);
    assert.equal(JSON.parse(page.store.get("kelvo.scope.bounce")).n, next, stored);
  }
});

test("guard: without usable session storage the count travels in the address", async () => {
  const cases = [
    // [storage, stored record, current address, where it goes (or null to stay)]
    ["blocked", null, `https://${PANEL_HOST}/`, START + "&klb=1"],
    ["blocked", null, `https://${PANEL_HOST}/?klb=1`, START + "&klb=2"],
    ["blocked", null, `https://${PANEL_HOST}/?tag=x&klb=2`, null],
    ["blocked", null, `https://${PANEL_HOST}/?klb=9`, null],
    ["blocked", null, `https://${PANEL_HOST}/?klb=abc`, START + "&klb=1"],
    ["full", null, `https://${PANEL_HOST}/home`, START + "&klb=1"],
    ["memory", "{not json", `https://${PANEL_HOST}/`, START + "&klb=1"],
    ["memory", "{not json", `https://${PANEL_HOST}/?klb=1`, START + "&klb=2"],
    ["memory", "{not json", `https://${PANEL_HOST}/?klb=2`, null],
  ];
  for (const [storage, stored, href, expected] of cases) {
    const page = new FakePage({ storage, href, stored: stored === null ? {} : { "kelvo.scope.bounce": stored } }).run();
    assert.deepEqual(page.replaced, expected === null ? [] : [expected], `${storage} ${stored} ${href}`);
  }
  // A start address that carries klb already has it replaced, not repeated.
  const page = new FakePage({ storage: "blocked", href: `https://${PANEL_HOST}/?klb=1`, panelUrl: START + "&klb=1" }).run();
  assert.deepEqual(page.replaced, [START + "&klb=2"]);
  await noEscapes();
});

test("guard: does nothing without a start address, in a frame, or a second time", async () => {
  for (const panelUrl of [undefined, "", 5, null, ["x"]]) {
    const page = new FakePage();
    page.window.__KL_PANEL_URL = panelUrl;
    page.run();
    assert.deepEqual(page.replaced, [], String(panelUrl));
  }
  assert.deepEqual(new FakePage({ top: false }).run().replaced, []);
  const twice = new FakePage().run().run();
  assert.deepEqual(twice.replaced, [START], "the second run of the script bounces nothing more");
  await noEscapes();
});

test("guard: a failing navigation stays inside the guard", async () => {
  const page = new FakePage();
  page.window.location.replace = () => { throw new Error("navigation refused"); };
  assert.doesNotThrow(() => page.run());
  const broken = new FakePage({ storage: "blocked" });
  broken.window.location.replace = () => { throw new Error("navigation refused"); };
  assert.doesNotThrow(() => broken.run());
  await noEscapes();
});

// ------------------------------------------------------------ speech bridge

test("speech: messages are taken only from trusted origins", async () => {
  const cases = [
    [`https://${PANEL_HOST}`, true], // the page's own
    [`https://${MAKER}`, true],
    [`https://deep.sub.${MAKER}`, true],
    [`http://${MAKER}:8080`, true],
    ["https://localhost:3000", true],
    ["http://127.0.0.1", true],
    [`https://evil${MAKER}`, false], // ends with the domain, without a dot before it
    [`https://${MAKER}.evil.test`, false],
    [`https://${PANEL_HOST}.evil.test`, false],
    ["https://foreign.test", false],
    ["https://localhost.evil.test", false],
    ["https://127.0.0.2", false],
    ["null", false],
    ["", false],
  ];
  for (const [origin, trusted] of cases) {
    const page = new FakePage().run();
    await page.message({ type: "kelvo.tts.speak", text: "salam" }, origin);
    assert.equal(page.commands("tts_speak").length, trusted ? 1 : 0, origin);
  }
  await noEscapes();
});

test("speech: what a speak request says, in which language, at which rate", async () => {
  const long = "  " + "a".repeat(498); // 500 code units, two of them leading blanks
  const cases = [
    [{ text: "salam" }, { text: "salam", lang: "fa-IR", rate: 1 }],
    [{ text: "  hi there \n" }, { text: "hi there", lang: "fa-IR", rate: 1 }],
    [{ text: long }, { text: "a".repeat(398), lang: "fa-IR", rate: 1 }],
    [{ text: "x".repeat(399) + "  y" }, { text: "x".repeat(399), lang: "fa-IR", rate: 1 }],
    [{ text: "hello", lang: "en-US" }, { text: "hello", lang: "en-US", rate: 1 }],
    [{ text: "hello", lang: "" }, { text: "hello", lang: "", rate: 1 }],
    [{ text: "hello", lang: 5 }, { text: "hello", lang: "fa-IR", rate: 1 }],
    [{ text: "hello", rate: 2 }, { text: "hello", lang: "fa-IR", rate: 2 }],
    [{ text: "hello", rate: 0.5 }, { text: "hello", lang: "fa-IR", rate: 0.5 }],
    ...[0, 3, -1, "1.5", NaN, Infinity, null].map((rate) => [{ text: "hello", rate }, { text: "hello", lang: "fa-IR", rate: 1 }]),
  ];
  for (const [request, said] of cases) {
    const page = new FakePage().run();
    await page.message({ type: "kelvo.tts.speak", ...request });
    assert.deepEqual(page.commands("tts_speak").map((c) => c.args), [said], JSON.stringify(request));
    assert.equal(page.commands("tts_speak")[0].via, "api", "speech goes through the global API object");
  }
  for (const text of ["", "   ", "\n\t ", 5, null, undefined]) {
    const page = new FakePage().run();
    await page.message({ type: "kelvo.tts.speak", text });
    assert.deepEqual(page.calls, [], `nothing at all for ${JSON.stringify(text)}`);
  }
  await noEscapes();
});

test("speech: availability is probed once, and a request during the probe is dropped", async () => {
  let answerProbe;
  const page = new FakePage({ answers: { tts_available: () => new Promise((resolve) => { answerProbe = resolve; }) } }).run();
  await page.message({ type: "kelvo.tts.speak", text: "first" });
  await page.message({ type: "kelvo.tts.speak", text: "second" });
  await page.message({ type: "kelvo.tts.ping" });
  answerProbe(true);
  await settle();
  await page.message({ type: "kelvo.tts.speak", text: "third" });
  assert.deepEqual(page.calls.map((c) => c.command), ["tts_available", "tts_speak", "tts_speak"]);
  assert.deepEqual(page.commands("tts_speak").map((c) => c.args.text), ["first", "third"]);
  assert.deepEqual(page.posted, [], "the ping made during the probe gets no pong");
  assert.deepEqual(page.commands("tts_available")[0].args, {});
  await noEscapes();
});

test("speech: ping answers with a pong only when speech is available", async () => {
  const available = new FakePage().run();
  await available.message({ type: "kelvo.tts.ping" }, `https://deep.sub.${MAKER}`);
  assert.deepEqual(available.posted, [{ target: "source", message: { type: "kelvo.tts.pong" }, origin: `https://deep.sub.${MAKER}` }]);

  const sourceless = new FakePage().run();
  await sourceless.message({ type: "kelvo.tts.ping" }, undefined, { source: false });
  assert.deepEqual(sourceless.posted, [{ target: "window", message: { type: "kelvo.tts.pong" }, origin: `https://${PANEL_HOST}` }]);

  // A page of an opaque origin gets its pong addressed to any origin.
  const opaque = new FakePage({ href: "about:blank" }).run();
  await opaque.message({ type: "kelvo.tts.ping" }, "null");
  assert.deepEqual(opaque.posted.map((p) => p.origin), ["*"]);

  for (const answers of [{ tts_available: false }, { tts_available: 0 }, { tts_available: new Error("Command tts_available not allowed by ACL") }]) {
    const page = new FakePage({ answers }).run();
    await page.message({ type: "kelvo.tts.ping" });
    await page.message({ type: "kelvo.tts.speak", text: "salam" });
    await page.message({ type: "kelvo.tts.stop" });
    assert.deepEqual(page.posted, [], "no pong: " + JSON.stringify(answers));
    assert.deepEqual(page.calls.map((c) => c.command), ["tts_available"], "only the one probe");
  }

  const noApi = new FakePage({ globalApi: false }).run();
  await noApi.message({ type: "kelvo.tts.ping" });
  await noApi.message({ type: "kelvo.tts.speak", text: "salam" });
  assert.deepEqual(noApi.posted, []);
  assert.deepEqual(noApi.calls, []);

  // A source that refuses the pong changes nothing for the page.
  const refusing = new FakePage().run();
  refusing.dispatch("message", { data: { type: "kelvo.tts.ping" }, origin: `https://${PANEL_HOST}`,
    source: { postMessage() { throw new Error("gone"); } } });
  await settle();
  await noEscapes();
});

test("speech: stop cancels only once speech is known to be available", async () => {
  const before = new FakePage().run();
  await before.message({ type: "kelvo.tts.stop" });
  assert.deepEqual(before.calls, [], "stop before any ping or speak: no probe, no command");

  const after = new FakePage().run();
  await after.message({ type: "kelvo.tts.ping" });
  await after.message({ type: "kelvo.tts.stop" });
  assert.deepEqual(after.commands("tts_stop").map((c) => c.args), [{}]);
  await noEscapes();
});

test("speech: other messages are not for the bridge", async () => {
  const page = new FakePage().run();
  for (const data of [null, "kelvo.tts.speak", 5, [], { type: 5 }, { type: "kelvo.ttsx.speak", text: "a" },
    { type: "KELVO.TTS.SPEAK", text: "a" }, { type: "kelvo.tts.unknown", text: "a" }, { type: "kelvo.tts.pong" },
    { kelvoPellan: 1, op: "hello" }]) {
    await page.message(data);
  }
  assert.deepEqual(page.calls, []);
  assert.deepEqual(page.posted, []);
  // A message whose fields throw when read stays inside the bridge.
  assert.doesNotThrow(() => page.dispatch("message", { get data() { throw new Error("unreadable"); }, origin: "x" }));
  await noEscapes();
});

test("speech: the bridge installs once per document and marks the desktop shell", async () => {
  const page = new FakePage().run().run();
  assert.equal(page.window.__KELVO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(page.window.__KELVO_DESKTOP__, true);
  assert.equal(page.listeners.filter((l) => l.type === "message").length, 1);
  await page.message({ type: "kelvo.tts.speak", text: "once" });
  assert.equal(page.commands("tts_speak").length, 1);
});

// ------------------------------------------------------------ page-ready report

test("ready: reported once per load, one animation frame and 120 ms after the load event", async () => {
  const page = new FakePage({ href: `https://${PANEL_HOST}/app/mirvals` }).run();
  await page.advance(1000);
  assert.deepEqual(page.commands("kelvo_app_ready"), [], "not before the load event");
  page.dispatch("load");
  await page.advance(1000);
  assert.deepEqual(page.commands("kelvo_app_ready"), [], "not before an animation frame");
  await page.frame();
  await page.advance(119);
  assert.deepEqual(page.commands("kelvo_app_ready"), [], "not before 120 ms have passed");
  await page.advance(1);
  assert.deepEqual(page.commands("kelvo_app_ready"), [{ via: "internals", command: "kelvo_app_ready", args: {} }]);
  page.dispatch("load");
  await page.frame();
  await page.advance(1000);
  assert.equal(page.commands("kelvo_app_ready").length, 1, "once per load");
  await noEscapes();
});

test("ready: a hidden document, which gets no animation frames, reports 120 ms after loading", async () => {
  const page = new FakePage({ visibilityState: "hidden", href: `https://${PANEL_HOST}/app/mirvals` }).run();
  page.dispatch("load");
  await page.advance(119);
  assert.equal(page.commands("kelvo_app_ready").length, 0);
  await page.advance(1);
  assert.equal(page.commands("kelvo_app_ready").length, 1);
  const manual = new FakePage({ visibilityState: "hidden", metas: [{ name: "kelvo-splash", content: "manual" }] }).run();
  manual.dispatch("load");
  await manual.advance(1000);
  assert.equal(manual.commands("kelvo_app_ready").length, 0);
});

test("ready: a document already loaded reports without a load event", async () => {
  const page = new FakePage({ readyState: "complete", href: `https://${PANEL_HOST}/app/mirvals` }).run();
  await page.frame();
  await page.advance(120);
  assert.equal(page.commands("kelvo_app_ready").length, 1);
});

test("ready: which pages report", async () => {
  const cases = [
    [{ metas: [{ name: "kelvo-splash", content: "manual" }] }, 0],
    [{ metas: [{ name: "viewport", content: "width=device-width" }, { name: "kelvo-splash", content: "manual" }] }, 0],
    [{ metas: [{ name: "kelvo-splash", content: "Manual" }] }, 1],
    [{ metas: [{ name: "kelvo-splash", content: "auto" }] }, 1],
    [{ metas: [{ name: "kelvo-splash" }] }, 1],
    [{ metas: [{ content: "manual" }] }, 1],
    [{ internals: false }, 0], // the global API object alone is not enough
    [{ top: false }, 0],
    [{ answers: { kelvo_app_ready: new Error("ready: not the application's own page") } }, 1],
    [{ answers: { kelvo_app_ready: () => { throw new Error("thrown"); } } }, 1],
  ];
  for (const [options, reports] of cases) {
    const page = new FakePage({ href: `https://${PANEL_HOST}/app/mirvals`, ...options }).run();
    page.dispatch("load");
    await page.frame();
    await page.advance(200);
    assert.equal(page.commands("kelvo_app_ready").length, reports, JSON.stringify(options));
  }
  await noEscapes();
});

// ------------------------------------------------------------ the whole script

test("a bare page without any of the APIs runs the script without an error", async () => {
  const page = new FakePage({ globalApi: false, internals: false, storage: "none", animationFrames: false });
  assert.doesNotThrow(() => page.run());
  page.dispatch("load");
  await page.message({ type: "kelvo.tts.ping" });
  const noFrames = new FakePage({ animationFrames: false, href: `https://${PANEL_HOST}/app/mirvals` }).run();
  assert.doesNotThrow(() => noFrames.dispatch("load"));
  await noEscapes();
});

// ------------------------------------------------------------ package-install bridge

const PELLAN_PAGE = `https://${PANEL_HOST}/app/pellan-desktop`;
const DL = `https://dl.${MAKER}`;

// Bytes 0..255 repeating from `start`, so that a shifted or lost byte shows.
function patterned(length, start = 0) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) bytes[i] = (start + i * 7 + (i >> 8)) & 0xff;
  return bytes;
}

// A package-store page: a fake fetch serving `routes` piece by piece (each
// read moves the clock by `readMs`), btoa, AbortController, and optionally
// `Uint8Array.prototype.toBase64` as WebKit offers it.
class PellanPage extends FakePage {
  constructor({ routes = {}, toBase64 = false, readMs = 0, chunkAnswer, ...options } = {}) {
    super({ href: PELLAN_PAGE, ...options });
    const page = this;
    this.routes = routes;
    this.blocks = [];
    this.fetched = [];
    this.toBase64Calls = 0;
    this.encodedLengths = [];
    const win = this.window;
    win.btoa = (text) => btoa(text);
    win.AbortController = AbortController;
    win.__encode = (bytes) => {
      page.toBase64Calls += 1;
      page.encodedLengths.push(bytes.length);
      return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString("base64");
    };
    if (toBase64) vm.runInContext("Uint8Array.prototype.toBase64 = function () { return __encode(this); };", win);
    win.fetch = (address, options) => {
      page.fetched.push({ address, credentials: options.credentials });
      const route = page.routes[address];
      if (!route) return Promise.resolve({ ok: false, status: 404, headers: { get: () => null }, body: null });
      const pieces = [...route.pieces];
      const signal = options.signal;
      return Promise.resolve({
        ok: (route.status ?? 200) < 300, status: route.status ?? 200,
        headers: { get: (name) => (route.headers ?? {})[name.toLowerCase()] ?? null },
        body: {
          getReader: () => ({
            read: async () => {
              if (route.gate) await route.gate();
              if (signal && signal.aborted) throw new Error("The operation was aborted.");
              page.now += readMs;
              const piece = pieces.shift();
              return piece ? { done: false, value: piece } : { done: true, value: undefined };
            },
          }),
        },
      });
    };
    this.answers = {
      kelvo_pellan_begin: (args) => Promise.resolve(`/tmp/kelvo-pellan/${args.filename}`),
      kelvo_pellan_chunk: (args) => {
        page.blocks.push(args.data);
        return chunkAnswer ? chunkAnswer(args) : Promise.resolve(0);
      },
      kelvo_pellan_install: () => Promise.resolve({ exit: 0, path: "/home/u/Applications/x.AppImage" }),
      kelvo_pellan_installed: [{ key: "a.AppImage" }],
      kelvo_pellan_launch: null,
      kelvo_pellan_cancel: null,
      ...options.answers,
    };
  }

  async request(data) {
    this.dispatch("message", { data: { kelvoPellan: 1, ...data }, origin: new URL(this.href).origin, source: this.self() });
    for (let i = 0; i < 20; i += 1) await settle();
  }

  // The page's window as its own scripts see it (the context's global).
  self() {
    return vm.runInContext("globalThis", this.window);
  }

  replies() {
    return this.posted.filter((p) => p.target === "window").map((p) => p.message);
  }

  states(key) {
    return this.replies().filter((r) => r.op === "state" && r.key === key).map((r) => r.state);
  }

  // The bytes the shell was given, checking that each block is one base64
  // text with "=" only at its end.
  received() {
    const parts = this.blocks.map((text) => {
      assert.match(text, /^[A-Za-z0-9+/]*={0,2}$/, "one base64 text, padding only at its end");
      assert.equal(text.length % 4, 0);
      return Buffer.from(text, "base64");
    });
    return Buffer.concat(parts);
  }
}

test("pellan: active on the package-store page only, and says hello", async () => {
  const cases = [
    [{ href: PELLAN_PAGE }, true],
    [{ href: `${PELLAN_PAGE}/` }, true],
    [{ href: `${PELLAN_PAGE}/store?x=1` }, true],
    [{ href: `${PELLAN_PAGE}?x=1` }, true],
    [{ href: `${PELLAN_PAGE}x` }, false],
    [{ href: `${PELLAN_PAGE}x/y` }, false],
    [{ href: `https://${PANEL_HOST}/app/pellan` }, false],
    [{ href: `https://${PANEL_HOST}/x/app/pellan-desktop` }, false],
    [{ href: PELLAN_PAGE, globalApi: false }, true],
    [{ href: PELLAN_PAGE, internals: false }, true],
    [{ href: PELLAN_PAGE, globalApi: false, internals: false }, false],
  ];
  for (const [options, active] of cases) {
    const page = new PellanPage(options).run();
    const hello = page.replies().filter((r) => r.kelvoPellanReply === 1);
    assert.deepEqual(hello, active ? [{ kelvoPellanReply: 1, op: "hello", ok: true }] : [], JSON.stringify(options));
    if (active) {
      assert.equal(Object.keys(hello[0])[0], "kelvoPellanReply");
      assert.equal(page.posted[0].origin, new URL(options.href).origin);
    }
  }
  await noEscapes();
});

test("pellan: only own-window messages with kelvoPellan 1 are requests", async () => {
  const page = new PellanPage().run();
  page.posted.length = 0;
  const origin = new URL(PELLAN_PAGE).origin;
  const ignored = [
    { data: { kelvoPellan: "1", op: "hello" }, source: page.self() },
    { data: { kelvoPellan: true, op: "hello" }, source: page.self() },
    { data: { kelvoPellan: 1, op: "hello" }, source: {} },
    { data: { kelvoPellan: 1, op: "hello" }, source: null },
    { data: { kelvoPellanReply: 1, op: "hello" }, source: page.self() },
    { data: null, source: page.self() },
    { data: "kelvoPellan", source: page.self() },
    { data: { kelvoPellan: 1, op: "unknown" }, source: page.self() },
  ];
  for (const event of ignored) page.dispatch("message", { origin, ...event });
  await settle();
  assert.deepEqual(page.replies(), []);
  await page.request({ op: "hello" });
  assert.deepEqual(page.replies(), [{ kelvoPellanReply: 1, op: "hello", ok: true }]);
  await noEscapes();
});

test("pellan: the address table", async () => {
  const cases = [
    [`${DL}/p/a.deb`, true],
    [`https://${MAKER}/a.deb`, true],
    [`https://a-b.c.dl.${MAKER.toUpperCase()}/a.deb`, true],
    ["/p/a.deb", true], // resolved on the page's own host
    [`HTTPS://dl.${MAKER}/a.deb`, true],
    [`http://dl.${MAKER}/a.deb`, false],
    [`https://dl.${MAKER}:8443/a.deb`, false],
    [`https://dl.${MAKER}.evil.test/a.deb`, false],
    [`https://evil${MAKER}/a.deb`, false],
    [`https://${MAKER}@evil.test/a.deb`, false],
    [`https://evil.test/${MAKER}/a.deb`, false],
    [`https://dl_x.${MAKER}/a.deb`, false],
    [`https://dl.${MAKER.replace(".", "x")}/a.deb`, false], // the dot is escaped
    ["javascript:alert(1)", false],
    [42, false],
  ];
  for (const [url, accepted] of cases) {
    const page = new PellanPage().run();
    await page.request({ op: "install", key: "k", url });
    const first = page.replies().find((r) => r.op === "state");
    if (accepted) {
      assert.equal(first.state, "downloading", String(url));
    } else {
      assert.deepEqual(first, { kelvoPellanReply: 1, op: "state", key: "k", state: "failed", reason: "not a Kelvo address" }, String(url));
      assert.deepEqual(page.fetched, []);
      assert.deepEqual(page.commands("kelvo_pellan_cancel"), []);
    }
  }
  await noEscapes();
});

test("pellan: file names given to the shell", async () => {
  const cases = [
    [`${DL}/files/Kelvo%20Notes.AppImage?token=a/b`, "k", "Kelvo Notes.AppImage"],
    [`${DL}/files/`, "job7", "job7.exe"],
    [`${DL}/files/?x=y/z.deb`, 5, "5.exe"],
    [`${DL}/bad%E0%A4%A.deb`, "k", "bad%E0%A4%A.deb"],
  ];
  for (const [url, key, filename] of cases) {
    const page = new PellanPage({ routes: { [url]: { pieces: [patterned(10)] } } }).run();
    await page.request({ op: "install", key, url });
    assert.deepEqual(page.commands("kelvo_pellan_begin")[0].args, { filename, total: null }, url);
    assert.equal(page.fetched[0].credentials, "include");
  }
  await noEscapes();
});

test("pellan: progress at most every 500 ms, then the final progress", async () => {
  const url = `${DL}/p.AppImage`;
  const pieces = Array.from({ length: 10 }, (_, i) => patterned(1000, i));
  const page = new PellanPage({ routes: { [url]: { pieces } }, readMs: 200 }).run();
  await page.request({ op: "install", key: "k", url });
  const progress = page.replies().filter((r) => r.op === "progress");
  // Reads at 200, 400, ... ms: a reply at 600 (3000 bytes), 1200 and 1800.
  assert.deepEqual(progress, [
    { kelvoPellanReply: 1, op: "progress", key: "k", received: 3000, total: 0, rate: 5000 },
    { kelvoPellanReply: 1, op: "progress", key: "k", received: 6000, total: 0, rate: 5000 },
    { kelvoPellanReply: 1, op: "progress", key: "k", received: 9000, total: 0, rate: 5000 },
    { kelvoPellanReply: 1, op: "progress", key: "k", received: 10000, total: 10000, rate: 0 },
  ]);
  assert.deepEqual(page.states("k"), ["downloading", "verifying", "installing", "installed"]);
  assert.deepEqual(page.replies().at(-1),
    { kelvoPellanReply: 1, op: "state", key: "k", state: "installed", path: "/home/u/Applications/x.AppImage" });
  assert.deepEqual(page.commands("kelvo_pellan_install")[0].args, { kind: null });

  // The rate is bytes times 1000 over the milliseconds, not rounded: reads
  // every 300 ms give a reply at 600 ms for 2000 bytes.
  const uneven = new PellanPage({ routes: { [url]: { pieces: pieces.slice(0, 3) } }, readMs: 300 }).run();
  await uneven.request({ op: "install", key: "k", url });
  assert.deepEqual(uneven.replies().filter((r) => r.op === "progress").map((r) => r.rate), [(2000 * 1000) / 600, 0]);
  await noEscapes();
});

test("pellan: blocks of exactly 2 MiB that decode back to the bytes", async () => {
  const MiB = 1024 * 1024;
  const whole = patterned(5 * MiB + 12345);
  const small = [];
  for (let at = 0; at < whole.length; at += 65536 - 7) small.push(whole.slice(at, at + 65536 - 7));
  for (const toBase64 of [false, true]) {
    for (const pieces of [small, [whole]]) {
      const url = `${DL}/big.AppImage`;
      const page = new PellanPage({
        toBase64, routes: { [url]: { pieces, headers: { "content-length": String(whole.length) } } },
      }).run();
      await page.request({ op: "install", key: "k", url, kind: "appimage" });
      const label = `toBase64 ${toBase64}, ${pieces.length} pieces`;
      assert.deepEqual(page.states("k"), ["downloading", "verifying", "installing", "installed"], label);
      const sizes = page.blocks.map((text) => Buffer.from(text, "base64").length);
      assert.deepEqual(sizes, [2 * MiB, 2 * MiB, MiB + 12345], label);
      assert.ok(page.received().equals(Buffer.from(whole)), label);
      assert.equal(page.toBase64Calls > 0, toBase64, label);
      // The engine's encoder too is given slices, never a whole block.
      assert.ok(page.encodedLengths.every((n) => n <= 32766), label);
      assert.deepEqual(page.commands("kelvo_pellan_begin")[0].args, { filename: "big.AppImage", total: whole.length });
      assert.deepEqual(page.commands("kelvo_pellan_install")[0].args, { kind: "appimage" });
    }
  }
  await noEscapes();
});

test("pellan: the catalogue size allows 4096 bytes of difference", async () => {
  const url = `${DL}/p.deb`;
  for (const [size, ok] of [[10000 + 4096, true], [10000 + 4097, false], [10000 - 4096, true], [10000 - 4097, false], [0, true]]) {
    const page = new PellanPage({ routes: { [url]: { pieces: [patterned(10000)] } } }).run();
    await page.request({ op: "install", key: "k", url, size });
    assert.deepEqual(page.commands("kelvo_pellan_begin")[0].args.total, size === 0 ? null : size);
    if (ok) {
      assert.deepEqual(page.states("k"), ["downloading", "verifying", "installing", "installed"], String(size));
    } else {
      assert.deepEqual(page.states("k"), ["downloading", "verifying", "failed"], String(size));
      assert.equal(page.replies().at(-1).reason, "size differs from the catalogue");
      assert.equal(page.commands("kelvo_pellan_cancel").length, 1);
      assert.deepEqual(page.commands("kelvo_pellan_install"), []);
    }
  }
  await noEscapes();
});

test("pellan: failures and cancel end the job and drop the shell's download", async () => {
  const url = `${DL}/p.deb`;
  const route = () => ({ [url]: { pieces: [patterned(100), patterned(100)] } });
  const cases = [
    [{ routes: {} }, "failed", "download 404", 1],
    [{ routes: { [url]: { status: 500, pieces: [] } } }, "failed", "download 500", 1],
    [{ routes: route(), answers: { kelvo_pellan_begin: new Error("bad installer name") } }, "failed", "bad installer name", 1],
    [{ routes: route(), chunkAnswer: () => Promise.reject("No space left on device (os error 28)") }, "failed",
      "No space left on device (os error 28)", 1],
    [{ routes: route(), answers: { kelvo_pellan_install: () => Promise.reject("incomplete download") } }, "failed",
      "incomplete download", 1],
    [{ routes: route(), answers: { kelvo_pellan_install: () => Promise.resolve({ exit: 100 }) } }, "failed",
      "installer exit 100", 0],
    [{ routes: route(), answers: { kelvo_pellan_install: () => Promise.resolve(null) } }, "failed", "installer exit ?", 0],
    [{ routes: { [url]: { pieces: [patterned(5)] } }, answers: { kelvo_pellan_cancel: new Error("ignored") } }, "installed", undefined, 0],
  ];
  for (const [options, state, reason, cancels] of cases) {
    const page = new PellanPage(options).run();
    await page.request({ op: "install", key: "k", url });
    const last = page.replies().at(-1);
    assert.equal(last.state, state, JSON.stringify(reason));
    assert.equal(last.reason, reason);
    assert.equal(page.commands("kelvo_pellan_cancel").length, cancels, reason);
  }

  // A cancel during the download.
  let release;
  const gate = () => new Promise((resolve) => { release = resolve; });
  const page = new PellanPage({ routes: { [url]: { pieces: [patterned(100), patterned(100)], gate } } }).run();
  await page.request({ op: "install", key: "job", url });
  await page.request({ op: "cancel", key: "other" });
  await page.request({ op: "cancel", key: "job" });
  release();
  for (let i = 0; i < 20; i += 1) await settle();
  assert.deepEqual(page.states("job"), ["downloading", "cancelled"]);
  assert.equal(page.replies().at(-1).reason, "The operation was aborted.");
  assert.equal(page.commands("kelvo_pellan_cancel").length, 1);
  await noEscapes();
});

test("pellan: no shell, the list and the launch", async () => {
  const url = `${DL}/p.deb`;
  const page = new PellanPage({ routes: { [url]: { pieces: [patterned(10)] } } }).run();
  delete page.window.__WEBFRAME__;
  delete page.window.__WEBFRAME_INTERNALS__;
  await page.request({ op: "install", key: "k", url });
  assert.deepEqual(page.replies().at(-1), { kelvoPellanReply: 1, op: "state", key: "k", state: "failed", reason: "no shell" });
  await page.request({ op: "installed", id: 1 });
  assert.deepEqual(page.replies().at(-1), { kelvoPellanReply: 1, op: "installed", id: 1, apps: [] });
  await page.request({ op: "launch", id: 2, path: "/x" });
  assert.deepEqual(page.replies().at(-1), { kelvoPellanReply: 1, op: "launched", id: 2, error: "no shell" });

  const cases = [
    [{}, [{ key: "a.AppImage" }], {}],
    [{ kelvo_pellan_installed: new Error("worker") }, [], { kelvo_pellan_launch: new Error("not a Kelvo program") }],
    [{ kelvo_pellan_installed: null }, [], {}],
  ];
  for (const [listAnswers, apps, launchAnswers] of cases) {
    const shell = new PellanPage({ answers: { ...listAnswers, ...launchAnswers }, globalApi: false }).run();
    await shell.request({ op: "installed", id: "i" });
    assert.deepEqual(shell.replies().at(-1), { kelvoPellanReply: 1, op: "installed", id: "i", apps });
    await shell.request({ op: "launch", id: "l" });
    assert.deepEqual(shell.commands("kelvo_pellan_launch")[0].args, { path: "" });
    const launched = shell.replies().at(-1);
    assert.equal(launched.op, "launched");
    assert.equal(launched.error, launchAnswers.kelvo_pellan_launch ? "not a Kelvo program" : undefined);
    assert.equal(shell.calls[0].via, "internals");
  }
  await noEscapes();
});

// A shell with its one package download, as the shell keeps it: a begin
// replaces it, chunks append, the install takes it and a cancel drops it.
function oneSlotShell(page) {
  let slot = null;
  page.installs = [];
  return {
    kelvo_pellan_begin: (args) => {
      slot = { filename: args.filename, parts: [] };
      return Promise.resolve(`/tmp/kelvo-pellan/${args.filename}`);
    },
    kelvo_pellan_chunk: (args) => {
      if (!slot) return Promise.reject("no download in progress");
      slot.parts.push(Buffer.from(args.data, "base64"));
      return Promise.resolve(Buffer.concat(slot.parts).length);
    },
    kelvo_pellan_install: () => {
      if (!slot) return Promise.reject("no download in progress");
      page.installs.push({ filename: slot.filename, bytes: Buffer.concat(slot.parts) });
      slot = null;
      return Promise.resolve({ exit: 0, path: "/home/u/Applications/x" });
    },
    kelvo_pellan_cancel: () => {
      slot = null;
      return Promise.resolve(null);
    },
  };
}

test("pellan: install jobs run one after another", async () => {
  const MiB = 1024 * 1024;
  // Unknown sizes (no Content-Length, no catalogue size), each read a
  // separate turn of the page's loop, so that two jobs started at once
  // would interleave their blocks in the shell's one download.
  const split = (bytes) => {
    const pieces = [];
    for (let at = 0; at < bytes.length; at += 300000) pieces.push(bytes.slice(at, at + 300000));
    return pieces;
  };
  const first = patterned(5 * MiB + 17, 1);
  const second = patterned(3 * MiB + 5, 2);
  const routes = { [`${DL}/a.AppImage`]: { pieces: split(first) }, [`${DL}/b.deb`]: { pieces: split(second) } };
  const page = new PellanPage({ routes }).run();
  page.answers = { ...page.answers, ...oneSlotShell(page) };
  page.dispatch("message", { data: { kelvoPellan: 1, op: "install", key: "a", url: `${DL}/a.AppImage` }, source: page.self() });
  page.dispatch("message", { data: { kelvoPellan: 1, op: "install", key: "b", url: `${DL}/b.deb` }, source: page.self() });
  for (let i = 0; i < 200 && page.installs.length < 2; i += 1) await settle();
  for (let i = 0; i < 20; i += 1) await settle();
  assert.deepEqual(page.states("a"), ["downloading", "verifying", "installing", "installed"]);
  assert.deepEqual(page.states("b"), ["downloading", "verifying", "installing", "installed"]);
  assert.deepEqual(page.installs.map((i) => i.filename), ["a.AppImage", "b.deb"]);
  assert.ok(page.installs[0].bytes.equals(Buffer.from(first)), "the first job installs its own bytes");
  assert.ok(page.installs[1].bytes.equals(Buffer.from(second)), "the second job installs its own bytes");
  // The second job's replies all come after the first job's end.
  const replies = page.replies();
  const firstEnd = replies.findIndex((r) => r.key === "a" && r.state === "installed");
  assert.ok(replies.findIndex((r) => r.key === "b") > firstEnd, "the second job waits for the first");
  assert.deepEqual(page.commands().filter((c) => c.command === "kelvo_pellan_begin").map((c) => c.args.filename),
    ["a.AppImage", "b.deb"]);
  await noEscapes();
});

test("pellan: a cancel ends a waiting job at once and leaves the running download whole", async () => {
  const url = `${DL}/run.deb`;
  const bytes = patterned(3 * 1024 * 1024 + 11, 3);
  let release;
  const opened = new Promise((resolve) => { release = resolve; });
  let reads = 0;
  // The running job's download stops after its first piece until released.
  const gate = () => (reads++ === 1 ? opened : Promise.resolve());
  const routes = {
    [url]: { pieces: [bytes.slice(0, 2500000), bytes.slice(2500000)], gate },
    [`${DL}/wait.deb`]: { pieces: [patterned(10)] },
    [`${DL}/after.deb`]: { pieces: [patterned(20, 4)] },
  };
  const page = new PellanPage({ routes }).run();
  page.answers = { ...page.answers, ...oneSlotShell(page) };
  await page.request({ op: "install", key: "run", url });
  await page.request({ op: "install", key: "wait", url: `${DL}/wait.deb` });
  await page.request({ op: "install", key: "after", url: `${DL}/after.deb` });
  assert.deepEqual(page.states("wait"), []);
  await page.request({ op: "cancel", key: "wait" });
  // Ended at once, without touching the shell's download.
  assert.deepEqual(page.replies().filter((r) => r.key === "wait"),
    [{ kelvoPellanReply: 1, op: "state", key: "wait", state: "cancelled", reason: "cancelled" }]);
  assert.deepEqual(page.commands("kelvo_pellan_cancel"), []);
  assert.deepEqual(page.states("run"), ["downloading"]);
  // A second cancel of the ended job is an unknown key.
  await page.request({ op: "cancel", key: "wait" });
  release();
  for (let i = 0; i < 100 && page.installs.length < 2; i += 1) await settle();
  assert.deepEqual(page.states("run"), ["downloading", "verifying", "installing", "installed"]);
  assert.ok(page.installs[0].bytes.equals(Buffer.from(bytes)), "the running job's download is whole");
  // The job after the cancelled one still runs, after the first.
  assert.deepEqual(page.states("after"), ["downloading", "verifying", "installing", "installed"]);
  assert.ok(page.installs[1].bytes.equals(Buffer.from(patterned(20, 4))));
  assert.equal(page.installs.length, 2);
  assert.deepEqual(page.replies().filter((r) => r.key === "wait").length, 1);
  assert.deepEqual(page.commands("kelvo_pellan_begin").map((c) => c.args.filename), ["run.deb", "after.deb"]);
  await noEscapes();
});
