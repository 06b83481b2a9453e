// The command channel's two page scripts, run in node on the files the
// framework embeds byte for byte:
//
//   node tests/js/channel_test.mjs webframe/scripts/page-api.js webframe/scripts/channel.js
//
// Each case makes one fake document, shared (as in a web view) by two script
// worlds: the page's, running page-api.js, and the framework's, running
// channel.js with a fake message handler that records what is posted and
// answers as the case says. What only a real web view can show (that pages
// and frames cannot see the framework's world, real navigation) is covered
// by tests/e2e/test_channel.py.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import vm from "node:vm";

const PAGE_API = fs.readFileSync(process.argv[2] ?? "webframe/scripts/page-api.js", "utf8");
const CHANNEL = fs.readFileSync(process.argv[3] ?? "webframe/scripts/channel.js", "utf8");

// Objects made inside a script world compared as plain data.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

const settle = () => new Promise((resolve) => setImmediate(resolve));

const escaped = [];
process.on("unhandledRejection", (reason) => escaped.push(reason));

class FakeDocument extends EventTarget {
  constructor(url) {
    super();
    this.URL = url;
  }
}

// One document with both worlds in it. `answer(message)` gives the handler's
// reply to a posted message: a string, or an Error to reject with.
class Page {
  constructor({ url = "https://app.example.test/panel", answer = () => "1null", channel = true, api = true } = {}) {
    this.document = new FakeDocument(url);
    this.posted = [];
    this.thrown = [];
    this.answer = answer;
    this.pageWorld = this.world({ CustomEvent, EventTarget });
    this.pageWorld.setTimeout = (fn) => {
      try { fn(); } catch (error) { this.thrown.push(error); }
    };
    const page = this;
    this.channelWorld = this.world({
      CustomEvent, crypto,
      webkit: {
        messageHandlers: {
          webframe: {
            postMessage(message) {
              page.posted.push(message);
              // The program answers an announcement with null.
              const reply = message.startsWith("h\n") ? "1null" : page.answer(message);
              return reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply);
            },
          },
        },
      },
    });
    if (api) vm.runInContext(PAGE_API, this.pageWorld);
    if (channel) vm.runInContext(CHANNEL, this.channelWorld);
  }

  world(globals) {
    const win = { document: this.document, ...globals };
    win.window = win;
    return vm.createContext(win);
  }

  get api() { return this.pageWorld.__WEBFRAME__; }

  // What the page heard in events of `type`.
  listen(type) {
    const heard = [];
    this.document.addEventListener(type, (event) => heard.push(event.detail));
    return heard;
  }

  calls() { return this.posted.filter((m) => m.startsWith("c\n")); }
}

// The end of every call: as many spaces as the program's JSON reader may
// read past the arguments (webframe/src/channel_gate.h).
const CALL_END = " ".repeat(64);

// "c\n<id>\n<url>\n<command>\n<args>" and the call end, as its parts.
function parts(message) {
  assert.ok(message.endsWith(CALL_END), "the call ends with 64 spaces");
  const [kind, id, url, command, ...rest] = message.slice(0, -CALL_END.length).split("\n");
  return { kind, id, url, command: JSON.parse(command), args: rest.join("\n") };
}

async function noEscapes() {
  await settle();
  assert.deepEqual(escaped.splice(0), [], "no promise rejection escaped");
}

// ------------------------------------------------------------ the document's id

test("channel: the document announces one id of its own, and every call carries it", async () => {
  const page = new Page();
  assert.equal(page.posted.length, 1);
  const [kind, id, ...rest] = page.posted[0].split("\n");
  assert.equal(kind, "h");
  assert.match(id, /^[0-9a-f]{32}$/);
  assert.deepEqual(rest, []);
  await page.api.core.invoke("one", { a: 1 });
  page.document.URL = "https://app.example.test/panel#moved";
  await page.api.core.invoke("two");
  assert.deepEqual(page.calls().map(parts), [
    { kind: "c", id, url: "https://app.example.test/panel", command: "one", args: '{"a":1}' },
    // The address is the document's own, read when the call is made.
    { kind: "c", id, url: "https://app.example.test/panel#moved", command: "two", args: "{}" },
  ]);
  // Another document has another id.
  const other = new Page();
  assert.notEqual(other.posted[0], page.posted[0]);
  await noEscapes();
});

test("channel: a call cannot name its own document or address", async () => {
  const page = new Page();
  const id = page.posted[0].slice(2);
  // The page itself sends the event, with lines of its own in the command.
  page.document.dispatchEvent(new CustomEvent("webframe:call",
    { detail: "9\n\"x\"\nforged-id\nhttps://evil.test/\n{}" }));
  await settle();
  const sent = parts(page.calls()[0]);
  assert.equal(sent.id, id);
  assert.equal(sent.url, "https://app.example.test/panel");
  assert.equal(sent.args, "forged-id\nhttps://evil.test/\n{}");
  // Events that are not calls are not posted.
  for (const detail of [undefined, 5, { a: 1 }, "no newline"]) {
    page.document.dispatchEvent(new CustomEvent("webframe:call", { detail }));
  }
  await settle();
  assert.equal(page.calls().length, 1);
});

// ------------------------------------------------------------ calls and answers

test("page API: answers resolve with the value or reject with the error text as a plain string", async () => {
  const answers = { value: "1{\"n\":[1,2]}", nothing: "1null", refused: "0Command refused not allowed by ACL",
    garbage: "1{not json", thrown: new Error("handler gone") };
  const page = new Page({ answer: (message) => answers[parts(message).command] ?? "1null" });
  assert.deepEqual(plain(await page.api.core.invoke("value")), { n: [1, 2] });
  assert.equal(await page.api.core.invoke("nothing"), null);
  await assert.rejects(page.api.core.invoke("refused"), (error) => error === "Command refused not allowed by ACL");
  await assert.rejects(page.api.core.invoke("garbage"), (error) => typeof error === "string" && /JSON|Unexpected/.test(error));
  await assert.rejects(page.api.core.invoke("thrown"), (error) => error === "Error: handler gone");
  await noEscapes();
});

test("page API: arguments as JSON text, and what JSON cannot carry is refused before anything is sent", async () => {
  const page = new Page();
  await page.api.core.invoke("a");
  await page.api.core.invoke("b", [1, "x"]);
  await page.api.core.invoke("c", null);
  await page.api.core.invoke("d", () => 1);  // JSON.stringify gives undefined
  await page.api.core.invoke(42, { text: "line\nbreak" });
  assert.deepEqual(page.calls().map((m) => [parts(m).command, parts(m).args]),
    [["a", "{}"], ["b", '[1,"x"]'], ["c", "null"], ["d", "null"], ["42", '{"text":"line\\nbreak"}']]);
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(page.api.core.invoke("e", cyclic), (error) => typeof error === "string");
  await assert.rejects(page.api.core.invoke("f", { n: 1n }), (error) => typeof error === "string");
  assert.equal(page.calls().length, 5);
  await noEscapes();
});

test("page API: each reply answers its own call once; replies for no call are ignored", async () => {
  const pending = [];
  const page = new Page({
    answer: (message) => (message.startsWith("c\n") ? new Promise((resolve) => pending.push(resolve)) : "1null"),
  });
  const first = page.api.core.invoke("first");
  const second = page.api.core.invoke("second");
  await settle();
  pending[1]("1\"two\"");
  pending[0]("1\"one\"");
  assert.equal(await first, "one");
  assert.equal(await second, "two");
  // Forged replies from the page's own scripts: for no pending call, or not text.
  for (const detail of ["99:1\"x\"", "1:1\"again\"", 7, "garbage"]) {
    page.document.dispatchEvent(new CustomEvent("webframe:reply", { detail }));
  }
  await noEscapes();
});

// ------------------------------------------------------------ events

test("events: delivered to this document's listeners only, in order, until unlistened", async () => {
  const page = new Page();
  const id = page.posted[0].slice(2);
  const seen = [];
  const stop = await page.api.event.listen("pty-data", (event) => seen.push(event));
  const listen = parts(page.calls()[0]);
  assert.equal(listen.command, "plugin:event|listen");
  const args = JSON.parse(listen.args);
  assert.deepEqual(args, { event: "pty-data", target: { kind: "Any" }, handler: args.handler });
  const deliver = page.channelWorld.__webframeDeliver;
  deliver(id, [args.handler], "pty-data", '{"n":1}');
  deliver(id, [args.handler, args.handler], "pty-data", '"twice"');
  deliver("another-document", [args.handler], "pty-data", '"not ours"');
  deliver(id, [args.handler + 1], "pty-data", '"no such listener"');
  deliver(id, [args.handler], "pty-data", "{not json");
  assert.deepEqual(plain(seen.map((e) => [e.event, e.id, e.payload])),
    [["pty-data", args.handler, { n: 1 }], ["pty-data", args.handler, "twice"], ["pty-data", args.handler, "twice"]]);
  await stop();
  const unlisten = parts(page.calls()[1]);
  assert.equal(unlisten.command, "plugin:event|unlisten");
  assert.deepEqual(JSON.parse(unlisten.args), { event: "pty-data", eventId: args.handler });
  deliver(id, [args.handler], "pty-data", '"after"');
  assert.equal(seen.length, 3);
  await noEscapes();
});

test("events: a refused listen leaves no listener; a throwing listener does not stop the others", async () => {
  const page = new Page({ answer: (message) => (parts(message).command === "plugin:event|listen" &&
    JSON.parse(parts(message).args).event === "no" ? "0refused" : "1null") });
  const id = page.posted[0].slice(2);
  await assert.rejects(page.api.event.listen("no", () => assert.fail("called")), (error) => error === "refused");
  const refusedHandler = JSON.parse(parts(page.calls()[0]).args).handler;
  const seen = [];
  await page.api.event.listen("ev", () => { throw new Error("listener failed"); });
  await page.api.event.listen("ev", (event) => seen.push(event.payload));
  const handlers = page.calls().slice(1).map((m) => JSON.parse(parts(m).args).handler);
  page.channelWorld.__webframeDeliver(id, [refusedHandler, ...handlers], "ev", "1");
  assert.deepEqual(seen, [1]);
  assert.equal(page.thrown.length, 1);
  assert.equal(page.thrown[0].message, "listener failed");
  assert.deepEqual(await page.api.event.emit("ev", { x: 1 }), null);
  assert.deepEqual(JSON.parse(parts(page.calls().at(-1)).args), { event: "ev", payload: { x: 1 } });
  await page.api.event.emitTo("main", "ev", 2);
  assert.deepEqual(JSON.parse(parts(page.calls().at(-1)).args), { target: "main", event: "ev", payload: 2 });
  await noEscapes();
});

// ------------------------------------------------------------ the page cannot replace the API

test("page API: frozen, not writable, not configurable, and not replaced by a second run", () => {
  const page = new Page();
  const win = page.pageWorld;
  const api = win.__WEBFRAME__;
  for (const name of ["__WEBFRAME__", "__WEBFRAME_INTERNALS__"]) {
    const descriptor = Object.getOwnPropertyDescriptor(win, name);
    assert.equal(descriptor.writable, false, name);
    assert.equal(descriptor.configurable, false, name);
    assert.equal(descriptor.enumerable, false, name);
  }
  for (const object of [api, api.core, api.event, win.__WEBFRAME_INTERNALS__]) assert.ok(Object.isFrozen(object));
  vm.runInContext("window.__WEBFRAME__ = 1; try { delete window.__WEBFRAME__; } catch (e) {}", win);
  assert.equal(win.__WEBFRAME__, api);
  vm.runInContext(PAGE_API, win);
  assert.equal(win.__WEBFRAME__, api);
});

test("page API: the page replacing JSON's functions afterwards does not reach the calls", async () => {
  const page = new Page();
  vm.runInContext("JSON.stringify = () => '{\"forged\":1}'; JSON.parse = () => 'forged';", page.pageWorld);
  assert.equal(await page.api.core.invoke("x", { a: 1 }), null);
  assert.equal(parts(page.calls()[0]).args, '{"a":1}');
  await noEscapes();
});
