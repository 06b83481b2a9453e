#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/url.h"

namespace {

using common::parse_url;
using common::Url;

constexpr std::optional<std::uint16_t> kNoPort;
const std::optional<std::string> kNone;

struct Accepted {
    std::string in;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::string href;
};

// Parts and serialize() as WebKit's `new URL(in)` gives them (checked against it by test_url_differential.py).
const Accepted kAccepted[] = {
    {"https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15", "https", "app.kelvo.io", kNoPort, "/app/mirvals",
     "standalone=1&sv=1.0.0.15", kNone, "https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15"},
    // Scheme and host lower-cased; the path keeps its case.
    {"HTTPS://APP.KELVO.IO/A", "https", "app.kelvo.io", kNoPort, "/A", kNone, kNone, "https://app.kelvo.io/A"},
    // A trailing dot stays: WebKit keeps it, so this is not the panel host.
    {"https://app.kelvo.io./", "https", "app.kelvo.io.", kNoPort, "/", kNone, kNone, "https://app.kelvo.io./"},
    // Default ports dropped, leading zeros read as the standard reads them, other ports kept.
    {"https://app.kelvo.io:443/", "https", "app.kelvo.io", kNoPort, "/", kNone, kNone, "https://app.kelvo.io/"},
    {"https://app.kelvo.io:00443/", "https", "app.kelvo.io", kNoPort, "/", kNone, kNone, "https://app.kelvo.io/"},
    {"https://app.kelvo.io:/", "https", "app.kelvo.io", kNoPort, "/", kNone, kNone, "https://app.kelvo.io/"},
    {"https://app.kelvo.io:8443/", "https", "app.kelvo.io", 8443, "/", kNone, kNone, "https://app.kelvo.io:8443/"},
    {"https://app.kelvo.io:80/", "https", "app.kelvo.io", 80, "/", kNone, kNone, "https://app.kelvo.io:80/"},
    {"https://a.test:0/", "https", "a.test", 0, "/", kNone, kNone, "https://a.test:0/"},
    {"https://a.test:65535/", "https", "a.test", 65535, "/", kNone, kNone, "https://a.test:65535/"},
    {"http://a.test:80/", "http", "a.test", kNoPort, "/", kNone, kNone, "http://a.test/"},
    {"http://a.test:443/", "http", "a.test", 443, "/", kNone, kNone, "http://a.test:443/"},
    {"ws://a.test:80/", "ws", "a.test", kNoPort, "/", kNone, kNone, "ws://a.test/"},
    {"wss://a.test:443/", "wss", "a.test", kNoPort, "/", kNone, kNone, "wss://a.test/"},
    {"ftp://a.test:21/", "ftp", "a.test", kNoPort, "/", kNone, kNone, "ftp://a.test/"},
    // Look-alikes parse, with the host they really have.
    {"https://app.kelvo.io.evil.test/", "https", "app.kelvo.io.evil.test", kNoPort, "/", kNone, kNone,
     "https://app.kelvo.io.evil.test/"},
    {"https://evil.test#@app.kelvo.io/", "https", "evil.test", kNoPort, "/", kNone, "@app.kelvo.io/",
     "https://evil.test/#@app.kelvo.io/"},
    {"https://evil.test?@app.kelvo.io/", "https", "evil.test", kNoPort, "/", "@app.kelvo.io/", kNone,
     "https://evil.test/?@app.kelvo.io/"},
    {"https://evil.test/@app.kelvo.io", "https", "evil.test", kNoPort, "/@app.kelvo.io", kNone, kNone,
     "https://evil.test/@app.kelvo.io"},
    // An empty path of a special scheme is "/".
    {"https://a.test", "https", "a.test", kNoPort, "/", kNone, kNone, "https://a.test/"},
    {"https://a.test?", "https", "a.test", kNoPort, "/", "", kNone, "https://a.test/?"},
    {"https://a.test#", "https", "a.test", kNoPort, "/", kNone, "", "https://a.test/#"},
    {"https://a.test?q#f#g", "https", "a.test", kNoPort, "/", "q", "f#g", "https://a.test/?q#f#g"},
    // Dot segments, "%2e" counting as ".".
    {"https://a.test/a/./b/../c", "https", "a.test", kNoPort, "/a/c", kNone, kNone, "https://a.test/a/c"},
    {"https://a.test/a/b/..", "https", "a.test", kNoPort, "/a/", kNone, kNone, "https://a.test/a/"},
    {"https://a.test/a/b/.", "https", "a.test", kNoPort, "/a/b/", kNone, kNone, "https://a.test/a/b/"},
    {"https://a.test/../../x", "https", "a.test", kNoPort, "/x", kNone, kNone, "https://a.test/x"},
    {"https://a.test/a/%2e%2E/b/%2e/c/.%2e/d/%2E./e", "https", "a.test", kNoPort, "/b/e", kNone, kNone,
     "https://a.test/b/e"},
    {"https://a.test/a/...", "https", "a.test", kNoPort, "/a/...", kNone, kNone, "https://a.test/a/..."},
    {"https://a.test/a/..%2f", "https", "a.test", kNoPort, "/a/..%2f", kNone, kNone, "https://a.test/a/..%2f"},
    {"https://a.test//x//", "https", "a.test", kNoPort, "//x//", kNone, kNone, "https://a.test//x//"},
    {"https://a.test/a/..?x", "https", "a.test", kNoPort, "/", "x", kNone, "https://a.test/?x"},
    // Percent-encode sets: each component encodes its own characters; existing escapes stay as written.
    {"https://a.test/^`{}|'\"<>?^`{}|'\"<>#^`{}|'\"<>", "https", "a.test", kNoPort, "/%5E%60%7B%7D|'%22%3C%3E",
     "^`{}|%27%22%3C%3E", "^%60{}|'%22%3C%3E",
     "https://a.test/%5E%60%7B%7D|'%22%3C%3E?^`{}|%27%22%3C%3E#^%60{}|'%22%3C%3E"},
    {"https://a.test/%zz%2f%e9", "https", "a.test", kNoPort, "/%zz%2f%e9", kNone, kNone, "https://a.test/%zz%2f%e9"},
    {"https://a.test/\xc3\xa9?\xc3\xa9#\xf0\x9f\x98\x80", "https", "a.test", kNoPort, "/%C3%A9", "%C3%A9",
     "%F0%9F%98%80", "https://a.test/%C3%A9?%C3%A9#%F0%9F%98%80"},
    // Numeric hosts in their one canonical form; IPv6 normalised.
    {"https://127.0.0.1/", "https", "127.0.0.1", kNoPort, "/", kNone, kNone, "https://127.0.0.1/"},
    {"https://255.255.255.255/", "https", "255.255.255.255", kNoPort, "/", kNone, kNone, "https://255.255.255.255/"},
    {"https://a.1b/", "https", "a.1b", kNoPort, "/", kNone, kNone, "https://a.1b/"},
    {"https://[::1]:8443/", "https", "[::1]", 8443, "/", kNone, kNone, "https://[::1]:8443/"},
    {"https://[0:0:0:0:0:0:0:0]/", "https", "[::]", kNoPort, "/", kNone, kNone, "https://[::]/"},
    {"https://[1:0:0:2:0:0:0:3]/", "https", "[1:0:0:2::3]", kNoPort, "/", kNone, kNone, "https://[1:0:0:2::3]/"},
    {"https://[1:0:0:0:2:0:0:3]/", "https", "[1::2:0:0:3]", kNoPort, "/", kNone, kNone, "https://[1::2:0:0:3]/"},
    {"https://[1:0:0:2:0:0:3:4]/", "https", "[1::2:0:0:3:4]", kNoPort, "/", kNone, kNone, "https://[1::2:0:0:3:4]/"},
    {"https://[1:2:3:4:5:6:7:0]/", "https", "[1:2:3:4:5:6:7:0]", kNoPort, "/", kNone, kNone,
     "https://[1:2:3:4:5:6:7:0]/"},
    {"https://[1:0:2:3:4:5:6:7]/", "https", "[1:0:2:3:4:5:6:7]", kNoPort, "/", kNone, kNone,
     "https://[1:0:2:3:4:5:6:7]/"},
    {"https://[FEDC:BA98:0::]/", "https", "[fedc:ba98::]", kNoPort, "/", kNone, kNone, "https://[fedc:ba98::]/"},
    {"https://[::ffff:127.0.0.1]/", "https", "[::ffff:7f00:1]", kNoPort, "/", kNone, kNone, "https://[::ffff:7f00:1]/"},
    {"https://[0001:02:003:4:5:6:0.0.0.0]/", "https", "[1:2:3:4:5:6::]", kNoPort, "/", kNone, kNone,
     "https://[1:2:3:4:5:6::]/"},
    // file: the host is "" when absent or "localhost".
    {"file:///tmp/x", "file", "", kNoPort, "/tmp/x", kNone, kNone, "file:///tmp/x"},
    {"file://LOCALHOST/tmp/x", "file", "", kNoPort, "/tmp/x", kNone, kNone, "file:///tmp/x"},
    {"file://server/share", "file", "server", kNoPort, "/share", kNone, kNone, "file://server/share"},
    {"file://", "file", "", kNoPort, "/", kNone, kNone, "file:///"},
    {"file:///a/../..?q'", "file", "", kNoPort, "/", "q%27", kNone, "file:///?q%27"},
    // Other schemes: a host when there is "//", kept as written; none otherwise.
    {"app://localhost/splash.html", "app", "localhost", kNoPort, "/splash.html", kNone, kNone,
     "app://localhost/splash.html"},
    {"App://localhost", "app", "localhost", kNoPort, "", kNone, kNone, "app://localhost"},
    {"app://localhost:80/x", "app", "localhost", 80, "/x", kNone, kNone, "app://localhost:80/x"},
    {"app://localhost:0/x", "app", "localhost", 0, "/x", kNone, kNone, "app://localhost:0/x"},  // no default port
    {"app://0x7f.1/", "app", "0x7f.1", kNoPort, "/", kNone, kNone, "app://0x7f.1/"},
    {"app://localhost/a/../../b?q'#f", "app", "localhost", kNoPort, "/b", "q'", "f", "app://localhost/b?q'#f"},
    {"app:///x", "app", "", kNoPort, "/x", kNone, kNone, "app:///x"},
    {"app://", "app", "", kNoPort, "", kNone, kNone, "app://"},
    {"app:/x/./y", "app", kNone, kNoPort, "/x/y", kNone, kNone, "app:/x/y"},
    {"web+x:/..//x", "web+x", kNone, kNoPort, "//x", kNone, kNone, "web+x:/.//x"},
    {"about:blank", "about", kNone, kNoPort, "blank", kNone, kNone, "about:blank"},
    {"about:", "about", kNone, kNoPort, "", kNone, kNone, "about:"},
    {"ABOUT:BLANK#x", "about", kNone, kNoPort, "BLANK", kNone, "x", "about:BLANK#x"},
    {"data:text/html,<b>x</b>?a#b", "data", kNone, kNoPort, "text/html,<b>x</b>", "a", "b",
     "data:text/html,<b>x</b>?a#b"},
    {"data:,\xc3\xa9", "data", kNone, kNoPort, ",%C3%A9", kNone, kNone, "data:,%C3%A9"},
    {"javascript:alert(1)//x", "javascript", kNone, kNoPort, "alert(1)//x", kNone, kNone, "javascript:alert(1)//x"},
    {"mailto:a@b.test", "mailto", kNone, kNoPort, "a@b.test", kNone, kNone, "mailto:a@b.test"},
};

TEST(ParseUrl, ReadsAddressesAsWebKitDoes) {
    for (const Accepted& c : kAccepted) {
        SCOPED_TRACE(c.in);
        std::optional<Url> url = parse_url(c.in);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->fragment, c.fragment);
        EXPECT_EQ(url->serialize(), c.href);
    }
}

// The normalised form reads back as itself: callers may store and compare serialize() results.
TEST(ParseUrl, SerializedFormReadsBackUnchanged) {
    for (const Accepted& c : kAccepted) {
        SCOPED_TRACE(c.in);
        std::optional<Url> first = parse_url(c.in);
        ASSERT_TRUE(first.has_value());
        std::optional<Url> second = parse_url(first->serialize());
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->serialize(), first->serialize());
        EXPECT_EQ(second->host, first->host);
        EXPECT_EQ(second->port, first->port);
        EXPECT_EQ(second->path, first->path);
    }
}

TEST(ParseUrl, RefusesWhatWebKitMightReadAnotherWay) {
    const std::string rejected[] = {
        // No scheme: relative addresses need a base.
        "", "app.kelvo.io", "/app", "//app.kelvo.io/", "?q", "#f", ":", "1https://a.test/", "+a://b/",
        "ht tps://a.test/", "h\xc3\xa9://a.test/",
        // Anything but exactly "//" after a special scheme.
        "https:app.kelvo.io", "https:/app.kelvo.io", "https:///app.kelvo.io", "https:", "file:/tmp/x", "file:x",
        // Backslashes, anywhere.
        "https://evil.test\\@app.kelvo.io/", "https:\\\\app.kelvo.io/", "https://app.kelvo.io\\evil.test/",
        "https://a.test/x\\y", "https://a.test/?x\\y", "https://a.test/#x\\y", "app://localhost\\x", "about:\\",
        // White space and control characters: stripped or dropped by WebKit, so the host might not be this one.
        "https://ev\til.test/", "https://ev\nil.test/", "https://ev\ril.test/", "ht\ttps://a.test/",
        " https://a.test/", "https://a.test/ ", "\x01https://a.test/", "https://a.test/\x1f", "https://a.test/\x7f",
        "https://a.test/a b", "https://a.test/?a b", "https://a.test/#a b", "data:text/plain,a b",
        std::string("https://a.test/\0", 16), std::string("\0https://a.test/", 16),
        // User names and passwords.
        "https://app.kelvo.io@evil.test/", "https://user:pass@app.kelvo.io/", "https://@app.kelvo.io/",
        "https://app.kelvo.io:443@evil.test/", "app://user@localhost/",
        // Hosts that are empty, encoded, non-ASCII or of characters with no use in a host name.
        "https://", "https:///", "https://:443/", "https://?x", "https://#x", "app://:80/",
        "https://%61pp.kelvo.io/", "https://app.kelvo.io%2eevil.test/", "https://app.kelvo.io%00/",
        "https://\xd0\xb0pp.kelvo.io/", "https://app.k\xc3\xa9lvo.io/", "https://app.kelvo.io\xe3\x80\x82/",
        "https://xn--pp-8cd.kelvo.io/", "https://XN--nxasmq6b.com/", "https://a\"b/", "https://a{b/",
        "https://a!b/", "https://a$b/", "https://a*b/", "https://a<b/", "https://a|b/", "https://a^b/",
        "https://a[b]/", "app://local%41host/", "app://LOCALHOST/", "app://a!b/",
        "https://.app.kelvo.io/", "https://app..kelvo.io/", "https://app.kelvo.io../", "https://./",
        // Numeric hosts other than dotted decimal, and names the standard would read as numbers.
        "http://0x7f.1/", "http://0x7f.0.0.1/", "http://0177.0.0.1/", "http://127.1/", "http://127.0.1/",
        "http://2130706433/", "http://0x7f000001/", "http://127.0.0.01/", "http://127.0.0.256/",
        "http://256.0.0.1/", "http://1.2.3.4.5/", "http://127.0.0.1./", "http://1234.0.0.1/", "http://0/",
        "http://foo.123/", "http://foo.0x/", "http://foo.0x1f/", "http://foo.1./", "file://0x7f.1/x",
        // IPv6 forms that do not parse.
        "https://[::1/", "https://[::1]x/", "https://[1::2::3]/", "https://[1:2:3:4:5:6:7:8:9]/",
        "https://[1:2:3:4:5:6:7]/", "https://[12345::]/", "https://[:1]/", "https://[1:]/", "https://[::01.2.3.4]/",
        "https://[::1.2.3]/", "https://[::1.2.3.4.5]/", "https://[1:2:3:4:5:6:7:1.2.3.4]/", "https://[::256.0.0.1]/",
        "https://[fe80::1%25eth0]/", "https://[]/", "https://[g::]/",
        // Bad ports.
        "https://a.test:65536/", "https://a.test:99999/", "https://a.test:4294967297/", "https://a.test:-1/",
        "https://a.test:+1/", "https://a.test:1a/", "https://a.test:0x50/", "https://a.test:443:443/",
        "https://a.test:\xd9\xa1/", "app://localhost:65536/", "file://h:80/x",
        // Drive letters in file addresses.
        "file:///C:/x", "file:///c|/x", "file://C:/x", "file:///x/C:/y",
        // Bytes that are not UTF-8.
        "https://a.test/\xe9", "https://a.test/\xc3", "https://a.test/\xed\xa0\x80", "https://a.test/\xc0\xaf",
        "https://a.test/\xf4\x90\x80\x80", "about:\xff",
    };
    for (const std::string& in : rejected) {
        EXPECT_FALSE(parse_url(in).has_value()) << testing::PrintToString(in);
    }
}

// What the start-address check relies on: only addresses WebKit would open on the panel host compare equal to it.
TEST(ParseUrl, OnlyThePanelHostComparesEqualToIt) {
    std::optional<Url> builtin = parse_url("https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15");
    ASSERT_TRUE(builtin.has_value());
    ASSERT_EQ(builtin->host, "app.kelvo.io");
    const std::string same[] = {"https://app.kelvo.io/", "https://APP.KELVO.IO/", "HTTPS://App.Kelvo.Io/x",
                                "https://app.kelvo.io:443/", "https://app.kelvo.io:8443/", "https://app.kelvo.io?x",
                                "https://app.kelvo.io#x"};
    for (const std::string& in : same) {
        std::optional<Url> url = parse_url(in);
        ASSERT_TRUE(url.has_value()) << in;
        EXPECT_EQ(url->host, builtin->host) << in;
    }
    const std::string others[] = {
        "https://app.kelvo.io.evil.test/", "https://evilkelvo.io/", "https://app.kelvo.io@evil.test/",
        "https://evil.test\\@app.kelvo.io/", "https://evil.test#@app.kelvo.io/", "https://evil.test?@app.kelvo.io/",
        "https://evil.test/@app.kelvo.io/", "https://app.kelvo.io./", "https://%61pp.kelvo.io/",
        "https://\xd0\xb0pp.kelvo.io/", "https:app.kelvo.io", "https:///app.kelvo.io", "https://app.kelvo\t.io/",
        "https://app.kelvo.io%2f.evil.test/", "https://kelvo.io/", "https://xapp.kelvo.io/", "app://app.kelvo.io/",
    };
    for (const std::string& in : others) {
        std::optional<Url> url = parse_url(in);
        EXPECT_TRUE(!url || url->host != builtin->host || url->scheme != "https") << testing::PrintToString(in);
    }
}

TEST(UrlOrigin, IsSchemeHostAndPortOnly) {
    struct Case {
        std::string in, origin;
    } cases[] = {
        {"https://APP.kelvo.io:443/x?y#z", "https://app.kelvo.io"},
        {"https://app.kelvo.io:8443/x", "https://app.kelvo.io:8443"},
        {"http://127.0.0.1:80/", "http://127.0.0.1"},
        {"wss://[::1]:9000/", "wss://[::1]:9000"},
        {"app://localhost/splash.html", "app://localhost"},
        {"file://server/share", "file://server"},
        {"file:///tmp/x", ""},
        {"app:///x", ""},
        {"about:blank", ""},
        {"data:text/plain,x", ""},
        {"blob:https://app.kelvo.io/1234", ""},
    };
    for (const Case& c : cases) {
        std::optional<Url> url = parse_url(c.in);
        ASSERT_TRUE(url.has_value()) << c.in;
        EXPECT_EQ(url->origin(), c.origin) << c.in;
    }
}

// Addresses put together by hand are written out the same way as parsed ones.
TEST(UrlSerialize, WritesHandMadeAddresses) {
    Url url;
    url.scheme = "web+x";
    url.path = "//x";
    EXPECT_EQ(url.serialize(), "web+x:/.//x");  // without "/." the path would read back as a host
    url.host = "h";
    url.port = 8080;
    url.query = "";
    url.fragment = "";
    EXPECT_EQ(url.serialize(), "web+x://h:8080//x?#");
}

}  // namespace
