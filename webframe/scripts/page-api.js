// The page-side API of the command channel, run in the page's own script
// world, in the top frame, before any script of the page.
//
// window.__WEBFRAME__.core.invoke(command, args) hands a call to the channel
// script (channel.js, in the framework's own world) with a "webframe:call"
// event on the document: "<call id>\n<command as a JSON string>\n<args as
// JSON>". The channel answers with a "webframe:reply" event, "<call id>:1"
// and a JSON value, or "<call id>:0" and an error text; the promise resolves
// with the value or rejects with the text as a plain string. Events come as
// "webframe:event": "<listener id>\n<event name>\n<payload as JSON>".
//
// Its objects are frozen and its globals neither writable nor configurable,
// so page scripts cannot replace them for later callers. The events carry no
// authority: the channel adds the caller's document and address itself.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__WEBFRAME__")) return;
  const doc = document;
  const CustomEventCtor = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;

  doc.addEventListener("webframe:reply", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const colon = text.indexOf(":");
    const id = Number(text.slice(0, colon));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const body = text.slice(colon + 2);
    if (text.charAt(colon + 1) !== "1") {
      call.reject(body);
      return;
    }
    let value;
    try {
      value = parse(body);
    } catch (error) {
      call.reject(String(error));
      return;
    }
    call.resolve(value);
  });

  doc.addEventListener("webframe:event", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const first = text.indexOf("\n");
    const second = text.indexOf("\n", first + 1);
    const id = Number(text.slice(0, first));
    const callback = callbacks.get(id);
    if (!callback) return;
    let payload;
    try {
      payload = parse(text.slice(second + 1));
    } catch (error) {
      return;
    }
    try {
      callback({ event: text.slice(first + 1, second), id, payload });
    } catch (error) {
      setTimeout(() => { throw error; });
    }
  });

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      let text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(String(error));
        return;
      }
      if (text === undefined) text = "null";
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      dispatch.call(doc, new CustomEventCtor("webframe:call",
        { detail: id + "\n" + stringify(String(command)) + "\n" + text }));
    });
  }

  function listen(event, handler) {
    const id = nextCallback++;
    callbacks.set(id, handler);
    return invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id }).then(
      () => () => unlisten(event, id),
      (error) => { callbacks.delete(id); throw error; });
  }

  function unlisten(event, id) {
    callbacks.delete(id);
    return invoke("plugin:event|unlisten", { event, eventId: id });
  }

  const freeze = Object.freeze;
  const api = freeze({
    core: freeze({ invoke }),
    event: freeze({
      listen,
      unlisten,
      emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
      emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
    }),
  });
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "__WEBFRAME__", Object.assign({ value: api }, fixed));
  Object.defineProperty(window, "__WEBFRAME_INTERNALS__", Object.assign({ value: freeze({ invoke }) }, fixed));
})();
