/*
 * Tests for the URL helpers, mostly as tables of inputs and expected outputs checked in a loop
 * that streams the input on failure. The escaping tests cover path segments, whole paths
 * (including that EscapePath leaves its own output unchanged), query components and form encoding,
 * unescape round trips and malformed escapes. The Url tests check that Parse keeps text as
 * written, that failures read "parse ..." and carry the BadURL kind, that out-of-range ports are
 * refused by Parse and Resolve alike, reference resolution, JoinSegments and host/port splitting.
 * Each test builds its own values and shares no state.
 */
#include "lib/net/url.hpp"

#include <gtest/gtest.h>

#include "lib/net/error.hpp"

namespace zelkora::net {
namespace {

// "..a" stays because only a segment made wholly of dots is escaped, while "..." becomes three
// %2E; the empty segment stays empty.
TEST(EscapeTest, PathSegments) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"job-1_a.b~c", "job-1_a.b~c"},
        {"a/b", "a%2Fb"},
        {"a?b#c", "a%3Fb%23c"},
        {"50%", "50%25"},
        {"a b", "a%20b"},
        {"x;y,z", "x%3By%2Cz"},
        {"k=v&w+$:@", "k=v&w+$:@"},
        {"é", "%C3%A9"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "%2E%2E%2E"},
        {"..a", "..a"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PathEscape(c.in), c.out) << c.in;
}

TEST(EscapeTest, WholePaths) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/a b/c", "/a%20b/c"},
        {"/\xC3\xBC", "/%C3%BC"},
        {"/\"{x}\"|<>\\^`", "/%22%7Bx%7D%22%7C%3C%3E%5C%5E%60"},
        {"/[1]", "/%5B1%5D"},
        {"/a%20b c%2F", "/a%20b%20c%2F"},  // escapes stay as written
        {"/50%", "/50%25"},
        {"/x-_.~!$&'()*+,;=:@/", "/x-_.~!$&'()*+,;=:@/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapePath(c.in), c.out) << c.in;
        // Escaping the expected output again must give it back, so an escape already present is
        // never escaped a second time.
        EXPECT_EQ(EscapePath(c.out), c.out) << c.in;
    }
    // The parser stores the escaped form, so that the request target never holds a blank.
    auto u = *Url::Parse("http://h:1/a b/\xC3\xBC?q=1");
    // Parse applies EscapePath: the blank becomes %20 and the two UTF-8 bytes of ü become %C3%BC.
    EXPECT_EQ(u.path, "/a%20b/%C3%BC");
    EXPECT_EQ(u.RequestURI(), "/a%20b/%C3%BC?q=1");
}

TEST(EscapeTest, QueryComponentsAndForms) {
    // A literal "+" must become %2B, since a blank is written as "+"; "/" is escaped here although
    // a path keeps it.
    EXPECT_EQ(QueryEscape("a b+c&d=e/f"), "a+b%2Bc%26d%3De%2Ff");
    EXPECT_EQ(QueryEscape("~-._"), "~-._");
    EXPECT_EQ(QueryEscape("\xff"), "%FF");
    // Keys ascending, repeated keys keep their order.
    EXPECT_EQ(FormEncode({{"states", "b"}, {"limit", "0"}, {"states", "a"}, {"q", "x y"}}),
              "limit=0&q=x+y&states=b&states=a");
    // No parameters give the empty text, not a lone "=" or "&".
    EXPECT_EQ(FormEncode({}), "");
}

TEST(EscapeTest, UnescapeRoundTripsAndRejectsBadEscapes) {
    // ".." goes out as %2E%2E and "100%" as 100%25; both, and the non-ASCII bytes, must unescape
    // back to the original.
    for (std::string s : {"a b/c?d", "100%", "..", "\x01\xfe"}) {
        EXPECT_EQ(*PathUnescape(PathEscape(s)), s);
        EXPECT_EQ(*QueryUnescape(QueryEscape(s)), s);
    }
    // "+" is a blank only in a query; a path keeps it as written.
    EXPECT_EQ(*PathUnescape("a+b"), "a+b");
    EXPECT_EQ(*QueryUnescape("a+b"), "a b");
    EXPECT_FALSE(PathUnescape("%zz"));
    // A truncated escape: only one hex digit follows the "%".
    EXPECT_FALSE(QueryUnescape("abc%4"));

    Err err;
    // "bad=%zz" is dropped, leaving four of the five pairs in order: x=1, y="a b", x=2 and flag;
    // the repeated x is kept.
    auto q = ParseQuery("x=1&y=a+b&x=2&bad=%zz&flag", &err);
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[1], (std::pair<std::string, std::string>("y", "a b")));
    // A pair without "=" has an empty value.
    EXPECT_EQ(q[3], (std::pair<std::string, std::string>("flag", "")));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "invalid URL escape \"%zz\"");
}

TEST(UrlTest, ParseKeepsTheTextAsWritten) {
    struct Case {
        std::string in, scheme, host, path, query, hostname, port;
    } cases[] = {
        {"http://localhost:9010", "http", "localhost:9010", "", "", "localhost", "9010"},
        {"HTTPS://Example.COM/a%2Fb/c?x=1&y=%20#frag", "https", "Example.COM", "/a%2Fb/c",
         "x=1&y=%20", "Example.COM", ""},
        {"http://[::1]:9443/p", "http", "[::1]:9443", "/p", "", "::1", "9443"},
        {"http://u:p%40ss@h/", "http", "h", "/", "", "h", ""},
        {"http://:8080", "http", ":8080", "", "", "", "8080"},
        {"http://", "http", "", "", "", "", ""},
        {"/api/v1/jobs?limit=0", "", "", "/api/v1/jobs", "limit=0", "", ""},
    };
    for (const auto& c : cases) {
        auto u = Url::Parse(c.in);
        // The message is built only when the assertion fails, so error() is never read from a
        // success.
        ASSERT_TRUE(u) << c.in << ": " << u.error()->Text();
        EXPECT_EQ(u->scheme, c.scheme) << c.in;
        EXPECT_EQ(u->host, c.host) << c.in;
        EXPECT_EQ(u->path, c.path) << c.in;
        EXPECT_EQ(u->raw_query, c.query) << c.in;
        EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
        EXPECT_EQ(u->Port(), c.port) << c.in;
    }
    auto u = *Url::Parse("http://u:p%40ss@h/x%20y?q=1#f");
    EXPECT_EQ(u.Username(), "u");
    // Password unescapes %40 to "@", while String keeps the user info escaped, as written.
    EXPECT_EQ(u.Password(), "p@ss");
    EXPECT_EQ(u.String(), "http://u:p%40ss@h/x%20y?q=1#f");
    EXPECT_EQ(u.RequestURI(), "/x%20y?q=1");
    // A URL with no path still gives "/" as request target.
    EXPECT_EQ(Url::Parse("http://h")->RequestURI(), "/");
    EXPECT_EQ(Url::Parse("https://h:9010")->String(), "https://h:9010");
    EXPECT_EQ(Url::Parse("https://h")->PortOrDefault(), "443");
    EXPECT_EQ(Url::Parse("ws://h")->PortOrDefault(), "80");
}

TEST(UrlTest, ParseFailures) {
    struct Case {
        std::string in, text;
    } cases[] = {
        {"http://localhost:abc",
         "parse \"http://localhost:abc\": invalid port \":abc\" after host"},
        {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
        {"://x", "parse \"://x\": missing protocol scheme"},
        {"http://a b", "parse \"http://a b\": invalid character \" \" in host name"},
        {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
        {"http://h/\n", "parse \"http://h/\n\": invalid control character in URL"},
        {"a:b/c", ""},  // an opaque URL, not a failure
    };
    for (const auto& c : cases) {
        auto u = Url::Parse(c.in);
        // An empty expected text marks input that must parse: "a:b/c" has a scheme without "//",
        // so it is opaque.
        if (c.text.empty()) {
            EXPECT_TRUE(u) << c.in;
            continue;
        }
        ASSERT_FALSE(u) << c.in;
        EXPECT_EQ(u.error()->Text(), c.text);
        EXPECT_EQ(FindNetError(u.error())->kind, ErrorKind::BadURL);
    }
}

// A port is a number a TCP port can have: a larger one is refused, never taken modulo 2^16,
// whether the URL is parsed whole or reached through a reference (a redirect's Location).
TEST(UrlTest, PortsOutOfRangeAreRefused) {
    // 90137 taken modulo 2^16 would be 24601 and 4295000020 modulo 2^32 would be 32724, both valid
    // ports, so these rows catch wrapped arithmetic; 40 nines exceed any 64-bit integer.
    const std::string long_digits(40, '9');
    struct Case {
        std::string port;
        bool ok;
    } cases[] = {
        {"0", true},
        {"65535", true},
        {"0000000000080", true},
        {"65536", false},
        {"90137", false},
        {"4295000020", false},
        {long_digits, false},
        {"99999999999999999999999999990137", false},
    };
    auto base = *Url::Parse("http://127.0.0.1:9010/api");
    for (const auto& c : cases) {
        // Each port goes through an IPv4, a bracketed IPv6 and a named host, parsed whole,
        // resolved as an absolute reference and as a "//host:port/x" reference.
        for (const std::string host : {"127.0.0.1", "[::1]", "orchestrator.example"}) {
            const std::string text = "http://" + host + ":" + c.port + "/x";
            auto parsed = Url::Parse(text);
            auto resolved = base.Resolve(text);
            auto relative = base.Resolve("//" + host + ":" + c.port + "/x");
            EXPECT_EQ(resolved.has_value(), c.ok) << text;
            EXPECT_EQ(relative.has_value(), c.ok) << text;
            // Only this check is fatal, because the lines after it dereference the parse result.
            ASSERT_EQ(parsed.has_value(), c.ok) << text;
            if (c.ok) {
                // Port returns the digits as written, so "0000000000080" keeps its zeros.
                EXPECT_EQ(parsed->Port(), c.port) << text;
                continue;
            }
            EXPECT_EQ(parsed.error()->Text(),
                      "parse \"" + text + "\": invalid port \":" + c.port + "\" after host");
            EXPECT_EQ(FindNetError(parsed.error())->kind, ErrorKind::BadURL);
        }
    }
}

TEST(UrlTest, ResolveReferences) {
    // Against /a/b/c, "d" replaces c, "../d" gives /a/d, ".." past the root stops at "/", "?y=2"
    // keeps the path, and "" keeps even the fragment.
    auto base = *Url::Parse("http://h:1/a/b/c?q=1#f");
    struct Case {
        std::string ref, out;
    } cases[] = {
        {"/x", "http://h:1/x"},
        {"d", "http://h:1/a/b/d"},
        {"../d?z=2", "http://h:1/a/d?z=2"},
        {"../../../../d", "http://h:1/d"},
        {"?y=2", "http://h:1/a/b/c?y=2"},
        {"", "http://h:1/a/b/c?q=1#f"},
        {"https://other/p", "https://other/p"},
        {"//other:2/p", "http://other:2/p"},
        {"./", "http://h:1/a/b/"},
    };
    for (const auto& c : cases) {
        auto r = base.Resolve(c.ref);
        ASSERT_TRUE(r) << c.ref;
        EXPECT_EQ(r->String(), c.out) << c.ref;
    }
    // A reference without an authority whose path collapses to "//..." must not read back
    // as a host.
    struct Relative {
        std::string base, ref, out;
    } relative[] = {
        {"F/a", "..//", "/.//"},
        {"", "/.//x", "/.//x"},
        {"http:", "/.//x", "http:////x"},
    };
    for (const auto& c : relative) {
        auto r = Url::Parse(c.base)->Resolve(c.ref);
        ASSERT_TRUE(r) << c.ref;
        EXPECT_EQ(r->String(), c.out) << c.base << " " << c.ref;
        // Reparsing the text must give an empty host and the same text again.
        auto back = Url::Parse(r->String());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->host, "") << c.out;
        EXPECT_EQ(back->String(), c.out);
    }
}

TEST(UrlTest, JoinSegmentsEscapesEachAndCleansTheRest) {
    auto base = *Url::Parse("https://h:9010/prefix/?x=1");
    // "n 1/x" stays one segment as n%201%2Fx, ".." becomes %2E%2E instead of removing "pipelines",
    // the base's trailing slash is not doubled, and the query stays.
    EXPECT_EQ(
        base.JoinSegments({"api", "v1", "nodes", "n 1/x", "pipelines", "..", "stream"}).String(),
        "https://h:9010/prefix/api/v1/nodes/n%201%2Fx/pipelines/%2E%2E/stream?x=1");
    // An empty segment stays, giving "//".
    EXPECT_EQ(Url::Parse("http://h")->JoinSegments({"api", "", "v1"}).String(), "http://h/api//v1");
    EXPECT_EQ(Url::Parse("http://h/")->JoinSegments({"nodes", ""}).String(), "http://h/nodes/");
    // With no segments only the base path is cleaned: "/a/../b/./c/" becomes "/b/c", its trailing
    // slash gone.
    EXPECT_EQ(Url::Parse("http://h/a/../b/./c/")->JoinSegments({}).path, "/b/c");
}

TEST(UrlTest, HostPort) {
    std::string h, p;
    EXPECT_TRUE(SplitHostPort("[::1]:80", &h, &p));
    EXPECT_EQ(h, "::1");
    EXPECT_EQ(p, "80");
    EXPECT_TRUE(SplitHostPort("a:1", &h, &p));
    // A bare IPv6 address has colons but no port, so it does not split.
    EXPECT_FALSE(SplitHostPort("::1", &h, &p));
    EXPECT_FALSE(SplitHostPort("a", &h, &p));
    // A host with a colon is bracketed so its port separator stays unambiguous.
    EXPECT_EQ(JoinHostPort("::1", "9010"), "[::1]:9010");
    EXPECT_EQ(JoinHostPort("a", "1"), "a:1");
}

}  // namespace
}  // namespace zelkora::net
