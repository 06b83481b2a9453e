#!/usr/bin/env python3
"""HTTPS stand-in for the Kelvo platform, for end-to-end tests.

Runs inside the private test world (tests/e2e/rig/world.sh), where every
platform host name resolves to 127.0.0.1 and the world's test CA is trusted
system-wide, so the shell under test reaches this server exactly as it would
reach the real platform: same names, real TLS, certificate verification on.

It answers for every host name and the same way for each; a handler that
needs the host name reads Request.host. What it offers:

  GET  <file path>            files from the pages roots (first root that has it)
  POST /__result/<name>       a page reports a JSON result; stored atomically
                              as $E2E_RESULTS/<name>.json, answered 204
  GET  /__host                the Host header, as text
  GET  /__cookie/set?name=N&value=V   sets a persistent cookie
  GET  /__cookie/get          {"cookie": "<Cookie header>"}

Platform API stand-ins go into a module `standin_api.py` (looked up next to
this file and in tests/e2e/, or given with --api). If present it must define
`register(routes)`; see Routes below. Its routes are matched before the
built-in ones, so it may also replace them. Handlers take a Request and
return a Response (`from standin import Request, Response`), or a str,
bytes, dict or list for a 200 answer.

The request log ($E2E_WORLD/standin.log, one JSON line per request) holds
method, host and path only: never query strings, headers or bodies, which may
carry tokens.
"""

import argparse
import json
import mimetypes
import os
import re
import socket
import ssl
import sys
import tempfile
import threading
import time
import types
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RIG_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(RIG_DIR)))

MAX_BODY = 16 * 1024 * 1024
RESULT_NAME = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}$")
COOKIE_NAME = re.compile(r"^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$")
# RFC 6265 cookie-octet: no controls, space, DQUOTE, comma, semicolon, backslash.
COOKIE_VALUE = re.compile(r'^[\x21\x23-\x2B\x2D-\x3A\x3C-\x5B\x5D-\x7E]*$')

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".htm": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".txt": "text/plain; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".gif": "image/gif",
    ".webp": "image/webp",
    ".ico": "image/x-icon",
    ".wasm": "application/wasm",
    ".woff": "font/woff",
    ".woff2": "font/woff2",
    ".map": "application/json",
    ".xml": "application/xml",
    ".pdf": "application/pdf",
    ".zip": "application/zip",
    ".gz": "application/gzip",
    ".bin": "application/octet-stream",
}


def content_type_for(path):
    ext = os.path.splitext(path)[1].lower()
    if ext in CONTENT_TYPES:
        return CONTENT_TYPES[ext]
    guessed, _ = mimetypes.guess_type(path)
    return guessed or "application/octet-stream"


class Response:
    """What a handler returns. body may be bytes, str (sent as UTF-8) or any
    JSON-serialisable value other than those (sent as application/json)."""

    def __init__(self, status=200, body=b"", content_type=None, headers=None):
        self.status = status
        self.headers = list((headers or {}).items()) if isinstance(headers, dict) else list(headers or [])
        if isinstance(body, bytes):
            self.body = body
            self.content_type = content_type
        elif isinstance(body, str):
            self.body = body.encode("utf-8")
            self.content_type = content_type or "text/plain; charset=utf-8"
        else:
            self.body = json.dumps(body).encode("utf-8")
            self.content_type = content_type or "application/json"

    def header(self, name, value):
        self.headers.append((name, value))
        return self


class Request:
    """One request as handlers see it."""

    def __init__(self, handler, method, params):
        self._h = handler
        self.method = method
        split = urllib.parse.urlsplit(handler.path)
        self.path = split.path
        self.query = dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True))
        self.params = params
        self.headers = handler.headers
        self.host = (handler.headers.get("Host") or "").strip()
        m = re.fullmatch(r"(.*?)(?::\d+)?", self.host)
        self.hostname = m.group(1).lower()  # Host without its port
        self.origin = handler.headers.get("Origin")
        self.server = handler.server
        self._body = None

    @property
    def state(self):
        """A dict shared by all requests of this server run (guard with .lock)."""
        return self.server.state

    @property
    def lock(self):
        return self.server.state_lock

    @property
    def body(self):
        if self._body is None:
            self._body = self._h.read_body()
        return self._body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class Routes:
    """Route table: (method, pattern) -> handler(Request) -> Response.

    A pattern is a path, where a segment written <name> matches any one
    segment and is passed in Request.params, and a trailing /* matches
    the rest of the path (params["rest"]). Method "*" matches any method.
    Routes added later are tried later; add(..., first=True) puts one in front.
    """

    def __init__(self):
        self._table = []

    @staticmethod
    def _compile(pattern):
        if pattern.endswith("/*"):
            head, tail = pattern[:-2], r"/(?P<rest>.*)"
        else:
            head, tail = pattern, ""
        segments = []
        for seg in head.split("/"):
            m = re.fullmatch(r"<([A-Za-z_][A-Za-z0-9_]*)>", seg)
            segments.append("(?P<%s>[^/]+)" % m.group(1) if m else re.escape(seg))
        return re.compile("^" + "/".join(segments) + tail + "$")

    def add(self, method, pattern, handler, first=False):
        entry = (method.upper(), self._compile(pattern), handler)
        if first:
            self._table.insert(0, entry)
        else:
            self._table.append(entry)
        return handler

    def route(self, method, pattern, first=False):
        return lambda fn: self.add(method, pattern, fn, first)

    def get(self, pattern):
        return self.route("GET", pattern)

    def post(self, pattern):
        return self.route("POST", pattern)

    def match(self, method, path):
        for m, rx, fn in self._table:
            if m not in ("*", method):
                continue
            hit = rx.match(path)
            if hit:
                return fn, {k: urllib.parse.unquote(v) for k, v in hit.groupdict().items()}
        return None, None


# ---------------------------------------------------------------- built-ins

def cors_headers(req):
    """Permissive CORS: pages of any origin, including custom app schemes
    (whose Origin is "null" or "app://localhost"), may post results. The origin
    is echoed so that credentialed requests pass too."""
    origin = req.origin
    h = [("Access-Control-Allow-Origin", origin if origin else "*"), ("Vary", "Origin")]
    if origin:
        h.append(("Access-Control-Allow-Credentials", "true"))
    return h


def handle_preflight(req):
    asked = req.headers.get("Access-Control-Request-Headers")
    r = Response(204)
    r.headers += cors_headers(req)
    r.headers += [
        ("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"),
        ("Access-Control-Allow-Headers", asked if asked else "*"),
        ("Access-Control-Allow-Private-Network", "true"),
        ("Access-Control-Max-Age", "600"),
    ]
    return r


def handle_result(req):
    name = req.params["name"]
    if not RESULT_NAME.match(name):
        return Response(400, "bad result name\n").header("Access-Control-Allow-Origin", "*")
    results = req.server.results_dir
    os.makedirs(results, exist_ok=True)
    body = req.body
    try:
        json.loads(body.decode("utf-8"))
        final, status = os.path.join(results, name + ".json"), 204
    except (UnicodeDecodeError, ValueError):
        # Kept aside so that wait_result can fail at once with what came in,
        # instead of timing out on a result that was sent but malformed.
        final, status = os.path.join(results, name + ".invalid"), 400
    fd, tmp = tempfile.mkstemp(dir=results, prefix="." + name + ".")
    with os.fdopen(fd, "wb") as f:
        f.write(body)
    os.rename(tmp, final)
    r = Response(status, b"" if status == 204 else "result body is not JSON\n")
    r.headers += cors_headers(req)
    return r


def handle_host(req):
    r = Response(200, req.host)
    r.headers += cors_headers(req)
    return r


def handle_cookie_set(req):
    name, value = req.query.get("name", ""), req.query.get("value", "")
    if not COOKIE_NAME.match(name) or not COOKIE_VALUE.match(value):
        return Response(400, "bad cookie name or value\n")
    return Response(200, "ok").header(
        "Set-Cookie", "%s=%s; Max-Age=31536000; Path=/; Secure; SameSite=Lax" % (name, value))


def handle_cookie_get(req):
    return Response(200, {"cookie": req.headers.get("Cookie", "")})


def handle_file(req):
    if req.method not in ("GET", "HEAD"):
        return Response(405, "method not allowed\n").header("Allow", "GET, HEAD")
    rel = urllib.parse.unquote(req.path)
    if "\0" in rel:
        return Response(404, "not found\n")
    for root in req.server.pages_roots:
        root = os.path.realpath(root)
        full = os.path.realpath(os.path.join(root, rel.lstrip("/")))
        if full != root and not full.startswith(root + os.sep):
            continue  # escapes the root (../ or a symlink pointing out)
        if os.path.isdir(full):
            if not req.path.endswith("/"):
                return Response(301, b"").header("Location", req.path + "/")
            full = os.path.join(full, "index.html")
        if os.path.isfile(full):
            with open(full, "rb") as f:
                data = f.read()
            r = Response(200, data, content_type_for(full))
            if full.endswith((".html", ".htm")):
                r.header("Cache-Control", "no-store")
            # Extra response headers for one file, one "Name: value" a line,
            # in a file beside it named FILE.headers.
            if os.path.isfile(full + ".headers"):
                with open(full + ".headers", encoding="utf-8") as f:
                    for line in f:
                        name, sep, value = line.partition(":")
                        if sep:
                            r.header(name.strip(), value.strip())
            return r
    return Response(404, "not found\n")


def builtin_routes(routes):
    routes.add("OPTIONS", "/*", handle_preflight)
    routes.add("POST", "/__result/<name>", handle_result)
    routes.add("GET", "/__host", handle_host)
    routes.add("GET", "/__cookie/set", handle_cookie_set)
    routes.add("GET", "/__cookie/get", handle_cookie_get)
    # Files come last: any route above, or from standin_api, wins over a file.
    routes.add("GET", "/*", handle_file)
    routes.add("HEAD", "/*", handle_file)


def load_api_module(routes, explicit=None):
    """Platform API stand-ins live in standin_api.py; they are optional."""
    candidates = [explicit] if explicit else [
        os.path.join(RIG_DIR, "standin_api.py"),
        os.path.join(os.path.dirname(RIG_DIR), "standin_api.py"),
    ]
    # "from standin import Response" in the module must give this running
    # server's classes, not a second copy of this file.
    sys.modules.setdefault("standin", sys.modules[__name__])
    if explicit and not os.path.isfile(explicit):
        raise SystemExit("standin: API module %s does not exist" % explicit)
    for path in candidates:
        if path and os.path.isfile(path):
            mod = types.ModuleType("standin_api")
            mod.__file__ = path
            sys.modules["standin_api"] = mod
            with open(path, encoding="utf-8") as f:
                exec(compile(f.read(), path, "exec"), mod.__dict__)
            api_routes = Routes()
            mod.register(api_routes)
            # Stand-ins' routes go in front of the built-ins, in their order.
            routes._table[0:0] = api_routes._table
            return path
    return None


# ------------------------------------------------------------------ server

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kelvo-standin"
    sys_version = ""
    timeout = 60  # idle keep-alive connections end eventually

    def setup(self):
        super().setup()
        self.handshake_failed = False
        if not isinstance(self.connection, ssl.SSLSocket):
            return  # plain HTTP
        # Handshake here, in the connection's own thread: a slow or broken
        # client never stalls the accept loop.
        try:
            self.connection.do_handshake()
        except (ssl.SSLError, OSError):
            self.close_connection = True
            self.handshake_failed = True
        else:
            self.handshake_failed = False

    def handle(self):
        if not self.handshake_failed:
            super().handle()

    def read_body(self):
        if getattr(self, "_body_read", None) is not None:
            return self._body_read
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks, total = [], 0
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                total += size
                if total > MAX_BODY:
                    raise ValueError("body too large")
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            data = b"".join(chunks)
        else:
            n = int(self.headers.get("Content-Length") or 0)
            if n > MAX_BODY:
                raise ValueError("body too large")
            data = self.rfile.read(n) if n else b""
        self._body_read = data
        return data

    def _dispatch(self, method):
        self._body_read = None
        split_path = urllib.parse.urlsplit(self.path).path
        self.server.log_request_line(method, self.headers.get("Host") or "", split_path)
        fn, params = self.server.routes.match(method, split_path)
        req = Request(self, method, params or {})
        try:
            resp = fn(req) if fn else Response(404, "not found\n")
            if not isinstance(resp, Response):
                resp = Response(200, resp)
        except ValueError as e:
            resp = Response(413 if "too large" in str(e) else 400, str(e) + "\n")
        except Exception as e:  # a broken stand-in must answer, not hang the page
            sys.stderr.write("standin: handler for %s %s failed: %r\n" % (method, split_path, e))
            resp = Response(500, "stand-in handler failed\n")
        # Unread request bodies would be parsed as the next request.
        if self._body_read is None and (self.headers.get("Content-Length") or
                                        self.headers.get("Transfer-Encoding")):
            try:
                self.read_body()
            except ValueError:
                self.close_connection = True
        self.send_response(resp.status)
        if resp.content_type and resp.status != 204:
            self.send_header("Content-Type", resp.content_type)
        for k, v in resp.headers:
            self.send_header(k, v)
        if resp.status != 204 and resp.status >= 200:
            self.send_header("Content-Length", str(len(resp.body)))
        self.end_headers()
        if method != "HEAD" and resp.status != 204:
            self.wfile.write(resp.body)

    def do_GET(self):
        self._dispatch("GET")

    def do_HEAD(self):
        self._dispatch("HEAD")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_PATCH(self):
        self._dispatch("PATCH")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def do_OPTIONS(self):
        self._dispatch("OPTIONS")

    def log_message(self, fmt, *args):
        pass  # the JSON request log is the record; stderr stays for errors


class StandinServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, addr, routes, pages_roots, results_dir, log_path, tls):
        self.routes = routes
        self.pages_roots = pages_roots
        self.results_dir = results_dir
        self.log_path = log_path
        self.state = {}
        self.state_lock = threading.Lock()
        self._log_lock = threading.Lock()
        super().__init__(addr, Handler)
        if tls is not None:
            self.socket = tls.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def log_request_line(self, method, host, path):
        if not self.log_path:
            return
        line = json.dumps({"t": round(time.time(), 3), "method": method,
                           "host": host, "path": path}) + "\n"
        with self._log_lock, open(self.log_path, "a") as f:
            f.write(line)

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, ssl.SSLError, socket.timeout, TimeoutError)):
            return  # clients hanging up are routine
        super().handle_error(request, client_address)


def main(argv=None):
    world = os.environ.get("E2E_WORLD", "")
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=443)
    p.add_argument("--cert", default=os.path.join(world, "tls", "server.crt"))
    p.add_argument("--key", default=os.path.join(world, "tls", "server.key"))
    p.add_argument("--pages", action="append",
                   help="pages root; may be given several times (default tests/e2e/pages)")
    p.add_argument("--results", default=os.environ.get("E2E_RESULTS") or os.path.join(world, "results"))
    p.add_argument("--log", default=os.path.join(world, "standin.log") if world else "")
    p.add_argument("--api", help="path of the API stand-in module (default: standin_api.py if present)")
    p.add_argument("--ready", help="file to create once the server accepts connections")
    p.add_argument("--plain", action="store_true", help="serve plain HTTP (for pages that must not be https)")
    a = p.parse_args(argv)

    tls = None
    if not a.plain:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(a.cert, a.key)
        tls.set_alpn_protocols(["http/1.1"])

    routes = Routes()
    builtin_routes(routes)
    load_api_module(routes, a.api)

    pages = a.pages or [os.path.join(REPO_ROOT, "tests", "e2e", "pages")]
    server = StandinServer((a.bind, a.port), routes, pages, a.results, a.log, tls)
    if a.ready:
        with open(a.ready, "w") as f:
            f.write(str(os.getpid()))
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


def _stop(signum, frame):
    raise KeyboardInterrupt


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, _stop)
    sys.exit(main())
