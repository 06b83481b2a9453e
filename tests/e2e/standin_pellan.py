"""Stand-in routes for the package-store tests.

  GET /__pellan/chunked/<name>   the file pkg/<name> of the world's pages,
                                 sent with chunked encoding and no
                                 Content-Length, with the package host's CORS
                                 answer; ?slow=S waits S seconds between
                                 64 KiB pieces (a download to cancel);
                                 ?length=1 sends it with its Content-Length
                                 instead, in the same pieces.
"""
import io
import os
import time

from standin import Response

PIECE = 64 * 1024
PANEL_ORIGIN = "https://app.kelvo.io"


def _chunked(req):
    name = req.params["name"]
    path = os.path.join(os.environ.get("E2E_WORLD_PAGES", ""), "pkg", name)
    if "/" in name or not os.path.isfile(path):
        return Response(404, "not found\n")
    slow = float(req.query.get("slow", "0"))
    sized = req.query.get("length") == "1"
    with open(path, "rb") as f:
        data = f.read()
    h = req._h
    try:
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        if sized:
            h.send_header("Content-Length", str(len(data)))
        else:
            h.send_header("Transfer-Encoding", "chunked")
        h.send_header("Connection", "close")
        h.send_header("Access-Control-Allow-Origin", PANEL_ORIGIN)
        h.send_header("Access-Control-Allow-Credentials", "true")
        h.end_headers()
        for at in range(0, len(data), PIECE):
            piece = data[at:at + PIECE]
            h.wfile.write(piece if sized else b"%x\r\n" % len(piece) + piece + b"\r\n")
            h.wfile.flush()
            if slow:
                time.sleep(slow)
        if not sized:
            h.wfile.write(b"0\r\n\r\n")
            h.wfile.flush()
    except OSError:
        pass  # the page gave up (a cancelled download)
    # The answer is written: what the server adds after it goes nowhere.
    h.close_connection = True
    h.wfile = io.BytesIO()
    return Response(200, b"")


def register(routes):
    routes.get("/__pellan/chunked/<name>")(_chunked)
