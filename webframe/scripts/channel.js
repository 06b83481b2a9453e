// The channel script, run in the framework's own script world (invisible to
// the page's scripts and to frames), in the top frame, at document start.
//
// The document announces itself once, with an id of its own: "h\n<id>". The
// program takes calls only from the document it last heard from in that web
// view, so a document navigated away from (and anything kept from it) can
// call nothing. Each call from the page-side API (page-api.js) goes to the
// program as "c\n<id>\n<document.URL at call time>\n<command>\n<args>" and 64
// spaces (the program's JSON reader may read that far past the arguments,
// so it reads them where they lie), and the program's reply goes back to the
// page as a "webframe:reply" event.
// Events reach this document through __webframeDeliver, which the program
// evaluates in this world and which ignores deliveries meant for another id.
(function () {
  "use strict";
  const handler = window.webkit.messageHandlers.webframe;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const documentId = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  handler.postMessage("h\n" + documentId);
  const doc = document;
  const callEnd = " ".repeat(64);
  const answer = (id, text) => doc.dispatchEvent(new CustomEvent("webframe:reply", { detail: id + ":" + text }));
  doc.addEventListener("webframe:call", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const newline = text.indexOf("\n");
    if (newline < 0) return;
    const id = text.slice(0, newline);
    handler.postMessage("c\n" + documentId + "\n" + doc.URL + "\n" + text.slice(newline + 1) + callEnd).then(
      (reply) => answer(id, String(reply)),
      (error) => answer(id, "0" + String(error)));
  });
  Object.defineProperty(window, "__webframeDeliver", {
    value: (target, ids, event, payload) => {
      if (target !== documentId) return;
      for (const id of ids) {
        doc.dispatchEvent(new CustomEvent("webframe:event", { detail: id + "\n" + event + "\n" + payload }));
      }
    },
  });
})();
