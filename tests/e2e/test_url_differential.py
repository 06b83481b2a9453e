"""The shell's address reader (common::parse_url) against the web view's own.

Every access check, own-page check, start address and sign-in step reads
addresses with common::parse_url, so it has to read them as WebKit does. A
corpus of a few thousand awkward addresses (built from combinations below) is
read by both: by the url_probe program, and by `new URL()` in a real page
(pages/url-corpus.html). Wherever ours accepts an address, WebKit must accept
it too and agree on scheme, host, port, path, query, fragment, the whole href
and, for web schemes, the origin. Ours may refuse what WebKit accepts (that is
how it fails closed); the test counts those and prints a sample.
"""
import collections
import json
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check  # noqa: E402
from testapp_client import BUILD_DIR, TestApp  # noqa: E402

PROBE = os.path.join(BUILD_DIR, "tests", "e2e", "url_probe")
PANEL = "https://app.kelvo.io"
WEB_SCHEMES = ("http", "https", "ws", "wss", "ftp")


def unique(items):
    seen = set()
    out = []
    for item in items:
        if item not in seen:
            seen.add(item)
            out.append(item)
    return out


def corpus():
    """Deterministic list of addresses, each a valid Unicode string."""
    hosts = [
        "app.kelvo.io", "APP.KELVO.IO", "App.Kelvo.Io", "app.kelvo.io.", "app.kelvo.io..", ".app.kelvo.io",
        "app..kelvo.io", "app.kelvo.io.evil.test", "evilkelvo.io", "app.kelvo.io@evil.test", "evil.test@app.kelvo.io",
        "user:pass@app.kelvo.io", "@app.kelvo.io", "app.kelvo.io%2eevil.test", "%61pp.kelvo.io", "app.kelvo.io%00",
        "\u0430pp.kelvo.io", "app.k\u00e9lvo.io", "APP.KELVO.\u0130O", "app.kelvo.io\u3002", "xn--pp-8cd.kelvo.io",
        "xn--nxasmq6b.com", "xn--a.com", "ab--cd.kelvo.io", "-app.kelvo.io", "app-.kelvo.io", "a_b.kelvo.io",
        "localhost", "LOCALHOST", "localhost.", "a", "1password.com", "a.1b", "a.b1",
        "127.0.0.1", "127.0.0.1.", "0x7f.0.0.1", "0x7f.1", "0177.0.0.1", "127.1", "127.0.1", "2130706433",
        "0x7f000001", "127.0.0.01", "127.0.0.256", "256.0.0.1", "1.2.3.4.5", "0.0.0.0", "255.255.255.255",
        "foo.123", "foo.0x", "foo.0x1f", "foo.0xg", "foo.09", "1.2.3.08", "08.1.2.3", "0", "00", "0x",
        "[::1]", "[::]", "[0:0:0:0:0:0:0:1]", "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "[1:0:0:2:0:0:0:3]",
        "[1:0:0:0:2:0:0:3]", "[1:0:0:2:0:0:3:4]", "[0:0:1:0:0:2:3:4]", "[1:2:3:4:5:6:7:0]", "[1::2::3]",
        "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8:9]", "[::1.2.3.4]", "[::01.2.3.4]",
        "[::1.2.3.04]", "[::1.2.3]", "[::1.2.3.4.5]", "[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:7:1.2.3.4]",
        "[FEDC:BA98::]", "[fe80::1%25eth0]", "[::1", "::1]", "[::1]x", "[12345::]", "[:1]", "[1:]", "[1::]",
        "a\"b", "a{b", "a!b", "a$b", "a'b", "a(b)", "a*b", "a+b", "a,b", "a;b", "a=b", "a~b", "a`b", "a|b",
        "a^b", "a<b", "a>b", "a[b]", "a%b", "%zz", "a%20b", "",
    ]
    ports = ["", ":", ":443", ":0443", ":00000000000443", ":80", ":8443", ":0", ":65535", ":65536", ":99999",
             ":-1", ":+1", ":1a", ":0x50", ": 80", ":443:443", ":\u0661"]
    tails = [
        "", "/", "/app/mirvals?standalone=1&sv=1.0.0.15", "/a/b/c", "/a/./b", "/a/../b", "/a/b/..", "/a/b/.",
        "/..", "/../..", "/a/%2e%2e/b", "/a/.%2E/b", "/a/%2E./b", "/a/%2e/b", "/a/%2e", "/a/..%2f..", "/a/...",
        "/a/.../b", "//x", "///x", "/a//b", "/%2f/x", "/a b", "/\u00e9\u4e2d\U0001f600", "/%zz%e9%C3%A9",
        "/ ^`{}|'\"<>!$&()*+,;=:@~[]", "?", "?a=b&c=d", "?q=^`{}|'\"<>[]", "?\u00e9", "??", "#", "#f",
        "#^`{}|'\"<>[]#", "#\u00e9", "?q#f", "/p?q#f", "/p#f?q", "/.?x", "/..#x", "/a/..?x",
    ]
    out = []
    for host in hosts:
        out.append("https://%s/" % host)
    for port in ports:
        out.append("https://app.kelvo.io%s/" % port)
        out.append("app://localhost%s/x" % port)
    for scheme in ["https", "http", "wss", "ws", "ftp"]:
        for port in ["", ":80", ":443", ":21", ":8080"]:
            out.append("%s://app.kelvo.io%s/x" % (scheme, port))
    for tail in tails:
        out.append("https://app.kelvo.io" + tail)
        out.append("app://localhost" + tail)
        out.append("file://" + tail)
        out.append("web+x:" + tail)
    for host in ["app.kelvo.io", "LOCALHOST", "Local.Host", "1.2.3.4", "0x7f.1", "[::1]", "", "a%41", "\u00e9",
                 "a b", "a:1", "a@b"]:
        for scheme in ["app", "file", "web+x", "ws"]:
            out.append("%s://%s/p" % (scheme, host))
    # Between the scheme and the host: only "//" is plain; the rest is repaired or read otherwise.
    for sep in ["", "/", "//", "///", "////", "\\", "\\\\", "/\\", "\\/", ":", "//:", "// ", "\t//", "/\t/"]:
        out.append("https:" + sep + "app.kelvo.io/x")
        out.append("app:" + sep + "localhost/x")
        out.append("file:" + sep + "tmp/x")
    for scheme in ["HTTPS", "Https", "hTtPs", "https+x", "h-t.t+p", "1https", "+https", "ht tps", "ht\ttps",
                   "\u0068ttps", "https\u0000", "javascript", "JavaScript", "data", "about", "blob", "mailto"]:
        out.append(scheme + "://app.kelvo.io/")
    out += [
        "about:blank", "about:blank#x", "about:blank?x", "about:", "about:srcdoc", "ABOUT:BLANK",
        "data:text/html,<b>x</b>", "data:text/plain;base64,aGk=", "data:,a%20b", "data:,\u00e9", "data:,a#b?c",
        "javascript:alert(1)", "javascript:void(0)//x", "javascript://app.kelvo.io/%0aalert(1)",
        "blob:https://app.kelvo.io/1234-5678", "mailto:a@b.test", "tel:+1", "urn:isbn:1",
        "web+x:/..//x", "web+x:/.//x", "web+x:/a/../..//x", "web+x://", "web+x:///", "web+x://h", "web+x://h?x",
        "web+x://:80/", "web+x://h:/", "web+x:", "web+x:?", "web+x:#",
        "file:///tmp/x", "file://localhost/tmp/x", "file://LocalHost/tmp/x", "file://localhost./tmp/x",
        "file://server/share/x", "file:///C:/x", "file:///c|/x", "file://C:/x", "file:///x/C:/y", "file:///x/../..",
        "file://[::1]/x", "file://1.2.3.4/x", "file://0x7f.1/x", "file://h:80/x", "file://", "file:///",
        "app://localhost", "app://localhost/", "app://localhost/splash.html", "app://localhost/a/../../b",
        "https://app.kelvo.io#@evil.test/", "https://evil.test#@app.kelvo.io/", "https://evil.test?@app.kelvo.io/",
        "https://evil.test/@app.kelvo.io/", "https://evil.test\\@app.kelvo.io/", "https://app.kelvo.io\\.evil.test/",
        "https://app.kelvo.io/\\evil.test", "https://app.kelvo.io:443@evil.test/", "https://app.kelvo.io%40evil.test/",
        "https://app.kelvo.io%2Fevil.test/", "https://app.kelvo.io%3A443/", "https://app.kelvo.io%5C/",
        "https://app.kelvo.io/%2e%2e/%2e%2e/x", "https://app.kelvo.io/x/%2e%2e%2fy", "https://app.kelvo.io?x#y",
        "https://app.kelvo.io/path;x=y", "https://app.kelvo.io/" + "a/" * 40, "https://" + "a." * 60 + "io/",
        "https://" + "a" * 70 + ".io/", "x", "/relative", "//app.kelvo.io/", "?q", "#f", "", ":", "https:",
        "https://", "https:///", "https://?x", "https://#x", "https://:443/",
    ]
    # Characters the standard strips at either end or drops inside; each at the start, inside the host,
    # inside the path and at the end of a plain address.
    base = "https://app.kelvo.io/a?b#c"
    for char in ["\t", "\n", "\r", " ", "\u0000", "\u0001", "\u001f", "\u007f", "\u00a0", "\u200b", "\ufeff",
                 "\u3000", "\\", "%09"]:
        out.append(char + base)
        out.append(base + char)
        out.append("https://app.kel" + char + "vo.io/a?b#c")
        out.append("https://app.kelvo.io/a" + char + "b?c#d")
        out.append("ht" + char + "tps://app.kelvo.io/")
    return unique(out + mixtures(1500))


def mixtures(count):
    """Addresses put together from awkward pieces, the same on every run."""
    rng = random.Random(20240611)
    schemes = ["https", "HTTP", "wss", "ftp", "file", "app", "web+x", "about", "data"]
    separators = ["//", "//", "//", "/", "", "///", "\\\\"]
    hosts = ["app.kelvo.io", "App.Kelvo.IO", "a.test.", "x", "1.2.3.4", "1.2.3.4.", "01.2.3.4", "0x1.2.3.4",
             "1.2.3", "300.1.1.1", "a.0x", "a.9", "[::1]", "[::FFFF:1.2.3.4]", "[0:0::0:1]", "[1:2::]", "localhost",
             "a_b", "a-b", "", "%41", "\u00e9", "a@b", "a:b@c", "xn--p1ai", "ab--c"]
    ports = ["", "", "", ":", ":443", ":80", ":21", ":8080", ":0", ":00080", ":65536", ":x"]
    segments = ["a", "B", ".", "..", "%2e", "%2E%2e", ".%2e", "...", "", "%2f", "C:", "c|", "^", "`", "{}", "|",
                "'", "\"", "<>", "%", "%zz", "\u00e9", "\U0001f600", "@", ":", ";", "=", "!", "~", "[]", "$"]
    extras = ["?", "?q", "?'", "?\"<>`^{}", "??", "#", "#f", "#`'\"<>^{}", "#?#", "?\u00e9", "#\u00e9"]
    out = []
    for _ in range(count):
        address = rng.choice(schemes) + ":" + rng.choice(separators) + rng.choice(hosts) + rng.choice(ports)
        for _ in range(rng.randrange(4)):
            address += "/" + rng.choice(segments)
        for _ in range(rng.randrange(3)):
            address += rng.choice(extras)
        out.append(address)
    return out


def ours(addresses):
    """common::parse_url's reading of each address, from the url_probe program."""
    feed = "".join(json.dumps(a) + "\n" for a in addresses)
    done = subprocess.run([PROBE], input=feed.encode("utf-8"), capture_output=True, timeout=60)
    check(done.returncode == 0, "url_probe exited %d: %s" % (done.returncode, done.stderr.decode(errors="replace")))
    lines = done.stdout.decode("utf-8").splitlines()
    check(len(lines) == len(addresses), "url_probe answered %d of %d addresses" % (len(lines), len(addresses)))
    return [json.loads(line) for line in lines]


def webkit(addresses, name):
    """WebKit's reading of each address, from `new URL()` in a page."""
    e2e.clear_results(name)
    corpus_path = e2e.add_page("url-differential/%s.json" % name, json.dumps(addresses))
    page = "%s/url-corpus.html?corpus=%s&result=%s" % (PANEL, corpus_path, name)
    with TestApp([{"label": "u", "title": "url corpus", "url": page}]):
        got = e2e.wait_result(name, timeout=60)
    check(isinstance(got, list) and len(got) == len(addresses),
          "the page read %s of %d addresses" % (len(got) if isinstance(got, list) else "none", len(addresses)))
    return got


def differences(mine, theirs):
    """What ours and WebKit's readings disagree on, as (component, ours, WebKit's) triples; empty when they agree."""
    expected = {
        "scheme": theirs["scheme"],
        "host": theirs["hostname"],
        "port": theirs["port"],
        "path": theirs["pathname"],
        "search": theirs["search"],
        "hash": theirs["hash"],
        "href": theirs["href"],
    }
    actual = {
        "scheme": mine["scheme"],
        "host": mine["host"] or "",
        "port": "" if mine["port"] is None else str(mine["port"]),
        "path": mine["path"],
        "search": "?" + mine["query"] if mine["query"] else "",
        "hash": "#" + mine["fragment"] if mine["fragment"] else "",
        "href": mine["href"],
    }
    if mine["scheme"] in WEB_SCHEMES:
        expected["origin"] = theirs["origin"]
        actual["origin"] = mine["origin"]
    return [(name, actual[name], expected[name]) for name in expected if actual[name] != expected[name]]


def test_ours_reads_every_address_it_accepts_as_webkit_does():
    addresses = corpus()
    mine = ours(addresses)
    theirs = webkit(addresses, "url-differential")
    counts = collections.Counter()
    disagreements = []
    refused = []
    for address, a, b in zip(addresses, mine, theirs):
        if a is None:
            counts["both refuse" if b is None else "only WebKit accepts"] += 1
            if b is not None:
                refused.append((address, b["href"]))
            continue
        if b is None:
            counts["only ours accepts"] += 1
            disagreements.append("%r: ours reads %r, WebKit refuses it" % (address, a["href"]))
            continue
        counts["both accept"] += 1
        for component, actual, expected in differences(a, b):
            disagreements.append("%r: %s is %r here, %r in WebKit" % (address, component, actual, expected))
    print("  %d addresses: %s" % (len(addresses), ", ".join("%s %d" % item for item in sorted(counts.items()))),
          flush=True)
    for address, href in refused[:12]:
        print("    refused here, WebKit reads %r as %r" % (address, href), flush=True)
    check(not disagreements, "%d disagreements:\n  %s" % (len(disagreements), "\n  ".join(disagreements[:40])))
    # A reader that refuses everything would agree trivially: the plain addresses must be among those accepted.
    check(counts["both accept"] >= len(addresses) // 3, "only %d addresses accepted" % counts["both accept"])


if __name__ == "__main__":
    e2e.run_cases([test_ours_reads_every_address_it_accepts_as_webkit_does])
