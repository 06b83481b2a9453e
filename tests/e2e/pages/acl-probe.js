// Calls each command through the page-side API and posts every answer.
window.aclProbe = async function (name, commands, args) {
  const api = window.__WEBFRAME__;
  const out = { href: location.href, api: !!api, answers: {} };
  for (const command of commands) {
    try {
      out.answers[command] = { ok: await api.core.invoke(command, args || { probe: 1 }) };
    } catch (error) {
      out.answers[command] = { error: typeof error === "string" ? error : "not a string: " + String(error) };
    }
  }
  await fetch("https://app.kelvo.io/__result/" + encodeURIComponent(name), {
    method: "POST",
    body: JSON.stringify(out),
  });
};
