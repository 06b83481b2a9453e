// Posts a scenario's result back to the stand-in, which stores it for the test.
window.report = function (name, value) {
  return fetch("https://app.kelvo.io/__result/" + encodeURIComponent(name), {
    method: "POST",
    headers: { "Content-Type": "text/plain" },
    body: JSON.stringify(value),
  });
};
