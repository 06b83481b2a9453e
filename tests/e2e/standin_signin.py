"""Stand-in for the platform's sign-in API, scripted per test.

By default it behaves like a working platform:

  POST /api/sso/ticket           needs "Authorization: Bearer <token>"; answers
                                 {"ticket": a fresh 24-byte ticket}
  POST /api/sso/client-session   {"ticket": a ticket it minted, once} ->
                                 {"user": {"id": "user-1"}, "token", "refreshToken"}
  POST /api/auth/refresh         {"refreshToken"} -> a new token pair
  POST /api/auth/logout          204
  GET  /api/sso/session          the hand-off page: sets the cookie
                                 "kelvo_session" and redirects to `next`

A test replaces any of the five answers (by the names ticket, client-session,
refresh, logout, session) with POST /__signin/script:

  {"reset": true,                      forget scripts, requests and steps
   "routes": {"ticket": BEHAVIOUR or [BEHAVIOUR, ...]}}

A list is played one entry per request, its last entry sticking. A behaviour:

  {"status": 401, "json": {...}}       an answer (JSON body, or "raw": text;
                                       "headers": {...} adds headers)
  {"hang": 12}                         accept, read the request, answer nothing
                                       for 12 s
  {"stall": 12, "json": {...}}         send the status, headers and half the
                                       body, then nothing for 12 s

Every API request is kept (path, query, the headers that matter, body) for
GET /__signin/requests, so a test can tell what was and was not sent.

Pages are driven step by step through a queue per driver name: the test
POSTs a step to /__signin/steps?driver=NAME, the page (signin-driver.html)
announces each load with GET /__signin/hello?driver=NAME&instance=ID, then
long-polls GET /__signin/step?driver=NAME&instance=ID, runs the step and
posts the outcome as the result "step-<id>". Only the latest load takes
steps, so a reload loses none. GET /app/mirvals/ is served as a file, but
the Cookie header it came with is kept too (GET /__signin/panel-loads).
"""

import json
import secrets
import threading
import time
import urllib.parse

import standin
from standin import Response

API = {
    "ticket": ("POST", "/api/sso/ticket"),
    "client-session": ("POST", "/api/sso/client-session"),
    "refresh": ("POST", "/api/auth/refresh"),
    "logout": ("POST", "/api/auth/logout"),
    "session": ("GET", "/api/sso/session"),
}
KEPT_HEADERS = ("Authorization", "User-Agent", "Content-Type", "Cookie")


def _state(req):
    with req.lock:
        return req.state.setdefault("signin", {
            "script": {}, "requests": [], "tickets": {}, "steps": {}, "pages": {}, "panel": [],
            "seq": 0, "cond": threading.Condition(req.lock)})


def _raw_query(req):
    return urllib.parse.urlsplit(req._h.path).query


def _default(name, req, sig):
    if name == "ticket":
        auth = req.headers.get("Authorization") or ""
        if not auth.startswith("Bearer ") or not auth[7:].strip():
            return Response(401, {"error": "no token"})
        ticket = "tkt" + secrets.token_hex(12)[:21]
        with req.lock:
            sig["tickets"][ticket] = auth[7:]
        return {"ticket": ticket}
    if name == "client-session":
        try:
            ticket = req.json().get("ticket")
        except ValueError:
            return Response(400, {"error": "bad body"})
        with req.lock:
            known = sig["tickets"].pop(ticket, None)
        if known is None:
            return Response(401, {"error": "unknown ticket"})
        return {"user": {"id": "user-1", "name": "Stand-in User"}, "token": "acc" + secrets.token_hex(8),
                "refreshToken": "rt-" + secrets.token_hex(12)}
    if name == "refresh":
        return {"token": "acc" + secrets.token_hex(8), "refreshToken": "rt-rotated-" + secrets.token_hex(8)}
    if name == "logout":
        return Response(204)
    if name == "session":
        nxt = req.query.get("next") or "/"
        if not nxt.startswith("/") or nxt.startswith("//"):
            nxt = "/"
        return Response(302, b"", headers=[
            ("Location", nxt),
            ("Set-Cookie", "kelvo_session=%s; Path=/; Secure; SameSite=Lax" % req.query.get("ticket", "")),
        ])
    return Response(404, "not found\n")


def _behaviour(sig, name):
    entry = sig["script"].get(name)
    if isinstance(entry, list):
        if not entry:
            return None
        return entry.pop(0) if len(entry) > 1 else entry[0]
    return entry


def _play(req, behaviour):
    if "hang" in behaviour:
        time.sleep(float(behaviour["hang"]))
        req._h.close_connection = True
        return Response(200, {})
    body = behaviour.get("raw")
    body = json.dumps(behaviour["json"]).encode() if "json" in behaviour else (body or "").encode()
    status = int(behaviour.get("status", 200))
    if "stall" in behaviour:
        h = req._h
        h.send_response(status)
        h.send_header("Content-Type", "application/json")
        h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        h.wfile.write(body[: len(body) // 2])
        h.wfile.flush()
        time.sleep(float(behaviour["stall"]))
        h.close_connection = True
        raise ConnectionResetError("stalled answer ends here")
    return Response(status, body, content_type="application/json", headers=behaviour.get("headers"))


def _api_handler(name):
    def handle(req):
        sig = _state(req)
        body = req.body if req.method == "POST" else b""
        record = {"name": name, "t": time.time(), "method": req.method, "path": req.path,
                  "query": _raw_query(req), "body": body.decode("utf-8", "replace"),
                  "headers": {k: req.headers.get(k) for k in KEPT_HEADERS if req.headers.get(k) is not None}}
        with req.lock:
            sig["requests"].append(record)
            behaviour = _behaviour(sig, name)
        if behaviour is None:
            return _default(name, req, sig)
        return _play(req, behaviour)
    return handle


def _script(req):
    sig = _state(req)
    order = req.json()
    with req.lock:
        if order.get("reset"):
            sig["script"].clear()
            sig["requests"].clear()
            sig["tickets"].clear()
            sig["steps"].clear()
            sig["panel"].clear()
        for name, behaviour in (order.get("routes") or {}).items():
            if name not in API:
                return Response(400, {"error": "unknown route %s" % name})
            sig["script"][name] = behaviour
    return Response(204)


def _requests(req):
    sig = _state(req)
    with req.lock:
        return Response(200, list(sig["requests"]))


def _panel_loads(req):
    sig = _state(req)
    with req.lock:
        return Response(200, list(sig["panel"]))


def _cors(resp, req):
    resp.headers += standin.cors_headers(req)
    return resp


def _push_step(req):
    sig = _state(req)
    step = req.json()
    driver = req.query.get("driver", "main")
    with sig["cond"]:
        sig["seq"] += 1
        step["id"] = sig["seq"]
        sig["steps"].setdefault(driver, []).append(step)
        sig["cond"].notify_all()
    return Response(200, {"id": step["id"]})


def _hello(req):
    """A page's new load announces itself: polls left waiting by the loads
    before it (whose pages are gone) then give up without taking a step."""
    sig = _state(req)
    with sig["cond"]:
        sig["pages"][req.query.get("driver", "main")] = req.query.get("instance")
        sig["cond"].notify_all()
    return _cors(Response(204), req)


def _take_step(req):
    sig = _state(req)
    driver = req.query.get("driver", "main")
    instance = req.query.get("instance")
    deadline = time.monotonic() + 20
    with sig["cond"]:
        while not sig["steps"].get(driver) or sig["pages"].get(driver) != instance:
            left = deadline - time.monotonic()
            if left <= 0 or sig["pages"].get(driver) != instance:
                return _cors(Response(204), req)
            sig["cond"].wait(left)
        step = sig["steps"][driver].pop(0)
    return _cors(Response(200, step), req)


def _panel_page(req):
    sig = _state(req)
    with req.lock:
        sig["panel"].append({"t": time.time(), "cookie": req.headers.get("Cookie", "")})
    return standin.handle_file(req)


def register(routes):
    for name, (method, path) in API.items():
        routes.add(method, path, _api_handler(name))
    routes.add("POST", "/__signin/script", _script)
    routes.add("GET", "/__signin/requests", _requests)
    routes.add("GET", "/__signin/panel-loads", _panel_loads)
    routes.add("POST", "/__signin/steps", _push_step)
    routes.add("GET", "/__signin/step", _take_step)
    routes.add("GET", "/__signin/hello", _hello)
    routes.add("GET", "/app/mirvals/", _panel_page)
