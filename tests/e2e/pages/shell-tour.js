// Steps of the shell's own-page and permission checks; each page posts what
// it saw under its own result name, then moves on.
window.shellTour = async function (name, next) {
  const api = window.__WEBFRAME__;
  const out = { href: location.href };
  const call = async (command) => {
    try {
      return { ok: await api.core.invoke(command, {}) };
    } catch (error) {
      return { error };
    }
  };
  out.geolocation = await new Promise((resolve) => {
    if (!navigator.geolocation) return resolve("no geolocation");
    navigator.geolocation.getCurrentPosition(
      () => resolve("position"),
      (error) => resolve(error.code === error.PERMISSION_DENIED ? "denied" : "allowed, unavailable"),
      { timeout: 5000 });
  });
  out.notification = typeof Notification === "undefined" ? "no notifications"
    : await Notification.requestPermission();
  out.gate = await call("kelvo_gate_open");
  out.ready = await call("kelvo_app_ready");
  await fetch("https://app.kelvo.io/__result/" + name, { method: "POST", body: JSON.stringify(out) });
  if (next) location.href = next;
};
