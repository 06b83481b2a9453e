// Runs inside a frame of another origin and tries every way up to the
// top page's channel; posts what it found.
window.attack = async function (name) {
  const out = {};
  const attempt = (what, fn) => {
    try {
      out[what] = String(fn());
    } catch (error) {
      out[what] = "threw " + error.name;
    }
  };
  attempt("ownApi", () => typeof window.__WEBFRAME__);
  attempt("ownWebkit", () => typeof window.webkit);
  attempt("parentApi", () => typeof parent.__WEBFRAME__.core.invoke);
  attempt("parentDocument", () => typeof parent.document.dispatchEvent);
  attempt("topInvoke", () => typeof top.__WEBFRAME_INTERNALS__.invoke);
  // A forged call event on this frame's own document: no channel listens here.
  let answered = false;
  document.addEventListener("webframe:reply", () => { answered = true; });
  document.dispatchEvent(new CustomEvent("webframe:call", { detail: '1\n"tts_available"\n{}' }));
  await new Promise((resolve) => setTimeout(resolve, 800));
  out.forgedEventAnswered = answered;
  await fetch("https://app.kelvo.io/__result/" + name, { method: "POST", body: JSON.stringify(out) });
};
