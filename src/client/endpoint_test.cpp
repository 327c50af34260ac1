/*
 * Tests of endpoint normalisation, scheme inference and the URL parser, driven mostly by tables of
 * inputs and expected outputs. The NormalizeEndpoint tests check the success string, the coded
 * error and its details, and the port range separately. Every NormalizeEndpoint failure is
 * expected to carry component "HTTP" and a non-empty hint.
 */
#include "client/endpoint.hpp"

#include <gtest/gtest.h>

namespace zelkora::client {
namespace {

// One success row: the raw text a user might type and the exact base URL string NormalizeEndpoint
// must return.
struct NormalizeCase {
    std::string input;
    std::string want;
};

TEST(NormalizeEndpoint, ProducesFullURL) {
    // Traced example: "::1" has no "://" and no brackets, and inet_pton reads it as IPv6, so it is
    // bracketed; inferScheme sees "::1" and picks http; port 9010 is then added. Non-ASCII host
    // bytes are accepted only as escapes of a byte of 0x80 or above, as in "%C3".
    const NormalizeCase cases[] = {
        {"localhost", "http://localhost:9010"},
        {"LOCALHOST", "http://LOCALHOST:9010"},
        {"localhost:8080", "http://localhost:8080"},
        {"127.0.0.1", "http://127.0.0.1:9010"},
        {"0.0.0.0:1", "http://0.0.0.0:1"},
        {"::1", "http://[::1]:9010"},
        {"[::1]:9443", "http://[::1]:9443"},
        {"[::1]", "http://[::1]:9010"},
        {"2001:db8::8a2e:370:7334", "https://[2001:db8::8a2e:370:7334]:9010"},
        {"printer.local", "http://printer.local:9010"},
        {".local", "http://.local:9010"},
        {"Edge.LOCAL:81", "http://Edge.LOCAL:81"},
        {"orchestrator.example.com", "https://orchestrator.example.com:9010"},
        {"orchestrator.example.com/api/", "https://orchestrator.example.com:9010/api/"},
        {"10.0.0.7/prefix", "https://10.0.0.7:9010/prefix"},
        {"user@host.example", "https://user@host.example:9010"},
        // An IPv4-mapped address counts as IPv4, so it keeps no brackets and then fails to
        // parse (see the failure table); plain IPv4 addresses other than loopback get https.
        {"192.168.1.5", "https://192.168.1.5:9010"},
        // A scheme is kept as given; only a missing port is added.
        {"http://orchestrator.example.com", "http://orchestrator.example.com:9010"},
        {"https://orchestrator.example.com", "https://orchestrator.example.com:9010"},
        {"https://localhost:8443/base", "https://localhost:8443/base"},
        {"grpc://host:1", "grpc://host:1"},
        {"HTTP://Host.Example", "http://Host.Example:9010"},
        {"http://[fe80::1]", "http://[fe80::1]:9010"},
        // An unbracketed IPv6 address after a scheme is put in brackets.
        {"http://fe80::1", "http://[fe80::1]:9010"},
        // An empty port after ":" means no port.
        {"localhost:", "http://localhost:9010"},
        {"http://host.example:/x", "http://host.example:9010/x"},
        {"[::1]:", "http://[::1]:9010"},
        // Surrounding white space (also Unicode white space) is ignored.
        {"  localhost:8080\t\n", "http://localhost:8080"},
        {"\xC2\xA0localhost\xE3\x80\x80", "http://localhost:9010"},
        // The text is kept as written: no "/" added, escapes untouched; query and fragment
        // stay.
        {"host.example/a%20b", "https://host.example:9010/a%20b"},
        // What cannot stand in a path as it is gets escaped; valid escapes stay.
        {"127.0.0.1:8080/a b", "http://127.0.0.1:8080/a%20b"},
        {"host.example/gr\u00fc\u00dfe", "https://host.example:9010/gr%C3%BC%C3%9Fe"},
        {"http://h.example/\"{x}\"/a%2Fb c?q=a b#f g",
         "http://h.example:9010/%22%7Bx%7D%22/a%2Fb%20c?q=a b#f g"},
        {"h%C3%A9.example", "https://h%C3%A9.example:9010"},
        {"host.example?x=1", "https://host.example:9010?x=1"},
        {"https://host.example/base?x=1#top", "https://host.example:9010/base?x=1#top"},
    };
    // ASSERT_TRUE ends the whole test at the first input that fails, printing that input and the
    // error text.
    for (const auto& c : cases) {
        auto got = NormalizeEndpoint(c.input);
        ASSERT_TRUE(got.has_value()) << c.input << ": " << errors::Text(got.error());
        EXPECT_EQ(*got, c.want) << c.input;
    }
}

// One failure row: the expected error code, message and "endpoint" detail, and whether the
// FormatError "parse_error" detail is present.
struct FailureCase {
    std::string input;
    std::string code;
    std::string message;
    // The empty-input row is the only one with no details, since that error is built before any
    // URL text exists.
    std::string endpoint_detail;  // empty: no details at all
    bool has_parse_error;
};

TEST(NormalizeEndpoint, Failures) {
    const FailureCase cases[] = {
        {"", "BAD_REQUEST", "endpoint cannot be empty", "", false},
        {"   ", "BAD_REQUEST", "endpoint must include a hostname", "https://", false},
        {"http://", "BAD_REQUEST", "endpoint must include a hostname", "http://", false},
        {"http://:8080", "BAD_REQUEST", "endpoint must include a hostname", "http://:8080", false},
        {"http://::1", "BAD_REQUEST", "endpoint must include a hostname", "http://::1", false},
        {"http://[]", "BAD_REQUEST", "endpoint must include a hostname", "http://[]", false},
        {"https:///path", "BAD_REQUEST", "endpoint must include a hostname", "https:///path",
         false},
        {"localhost:abc", "VALIDATION_ERROR", "invalid endpoint format", "http://localhost:abc",
         true},
        {"http://host:80x", "VALIDATION_ERROR", "invalid endpoint format", "http://host:80x", true},
        {"http://h%41st", "VALIDATION_ERROR", "invalid endpoint format", "http://h%41st", true},
        {"::ffff:1.2.3.4", "VALIDATION_ERROR", "invalid endpoint format", "https://::ffff:1.2.3.4",
         true},
        {"http://[::1", "VALIDATION_ERROR", "invalid endpoint format", "http://[::1", true},
        {"http://ho st", "VALIDATION_ERROR", "invalid endpoint format", "http://ho st", true},
        {"://host", "VALIDATION_ERROR", "invalid endpoint format", "://host", true},
        {"host.example/%zz", "VALIDATION_ERROR", "invalid endpoint format",
         "https://host.example/%zz", true},
    };
    for (const auto& c : cases) {
        auto got = NormalizeEndpoint(c.input);
        // The streamed message is only evaluated when the assertion fails, that is when got holds
        // a string, so *got is read only then.
        ASSERT_FALSE(got.has_value()) << c.input << " gave " << *got;
        // FindCoded gives the coded error inside the result; a null pointer stops that row before
        // its fields are read.
        auto coded = errors::FindCoded(got.error());
        ASSERT_NE(coded, nullptr) << c.input;
        EXPECT_EQ(coded->Code.String(), c.code) << c.input;
        EXPECT_EQ(coded->Message, c.message) << c.input;
        EXPECT_EQ(coded->Component, "HTTP") << c.input;
        EXPECT_FALSE(coded->Hint.empty()) << c.input;
        if (c.endpoint_detail.empty()) {
            EXPECT_TRUE(coded->details.empty()) << c.input;
        } else {
            EXPECT_EQ(coded->details.at("endpoint"), c.endpoint_detail) << c.input;
        }
        // Only errors from a failed parse get "parse_error"; missing-host errors come from
        // BadRequest without it.
        EXPECT_EQ(coded->details.contains("parse_error"), c.has_parse_error) << c.input;
    }
}

TEST(NormalizeEndpoint, ErrorTexts) {
    auto bad_port = NormalizeEndpoint("localhost:abc");
    ASSERT_FALSE(bad_port.has_value());
    auto coded = errors::FindCoded(bad_port.error());
    // The hint names the example host used throughout the error texts.
    EXPECT_EQ(coded->Hint,
              "Use a valid hostname (e.g., 'localhost', 'orchestrator.example.com') or full URL");
    // The parse error quotes the URL after the scheme was added, not the raw input
    // "localhost:abc".
    EXPECT_EQ(coded->details.at("parse_error"),
              "parse \"http://localhost:abc\": invalid port \":abc\" after host");
    EXPECT_EQ(coded->HTTPStatus, 400);

    auto no_host = NormalizeEndpoint("http://");
    coded = errors::FindCoded(no_host.error());
    EXPECT_EQ(coded->Hint, "Provide a hostname (e.g., 'localhost', 'orchestrator.example.com')");

    auto empty = NormalizeEndpoint("");
    EXPECT_EQ(errors::FindCoded(empty.error())->Hint, "Provide a valid hostname or URL");
}

// A port past 65535 is no port: refused like any port that does not parse, never taken
// modulo 2^16; the whole range, leading zeros included, is kept as written.
TEST(NormalizeEndpoint, PortRange) {
    // Forty nines: far past any integer width, so the row checks refusal rather than wrap-around.
    const std::string long_digits(40, '9');
    const std::pair<std::string, std::string> kept[] = {
        {"127.0.0.1:0", "http://127.0.0.1:0"},
        {"localhost:65535", "http://localhost:65535"},
        {"http://[::1]:65535/x", "http://[::1]:65535/x"},
        {"host.example:000080", "https://host.example:000080"},
    };
    for (const auto& [in, want] : kept) {
        auto got = NormalizeEndpoint(in);
        ASSERT_TRUE(got.has_value()) << in << ": " << errors::Text(got.error());
        EXPECT_EQ(*got, want) << in;
    }
    // 90137 taken modulo 65536 would give 24601; these rows require the whole port to be refused
    // instead.
    const std::pair<std::string, std::string> refused[] = {
        {"localhost:65536", "http://localhost:65536"},
        {"http://127.0.0.1:90137", "http://127.0.0.1:90137"},
        {"127.0.0.1:4295000020/base", "http://127.0.0.1:4295000020/base"},
        {"[::1]:90137", "http://[::1]:90137"},
        {"host.example:" + long_digits, "https://host.example:" + long_digits},
    };
    // "[::1]:90137" keeps its brackets, so inferScheme still finds "::1" and picks http.
    for (const auto& [in, endpoint] : refused) {
        auto got = NormalizeEndpoint(in);
        ASSERT_FALSE(got.has_value()) << in << " gave " << *got;
        auto coded = errors::FindCoded(got.error());
        ASSERT_NE(coded, nullptr) << in;
        EXPECT_EQ(coded->Code.String(), "VALIDATION_ERROR") << in;
        EXPECT_EQ(coded->Message, "invalid endpoint format") << in;
        EXPECT_EQ(coded->details.at("endpoint"), endpoint) << in;
        // The port in the expected message is cut from the last ":" up to any "/", e.g.
        // ":4295000020/base" becomes ":4295000020".
        std::string port = endpoint.substr(endpoint.rfind(':'));
        port = port.substr(0, port.find('/'));
        EXPECT_EQ(coded->details.at("parse_error"),
                  "parse \"" + endpoint + "\": invalid port \"" + port + "\" after host")
            << in;
    }
}

TEST(InferScheme, LoopbackAndLocalNamesGetHTTP) {
    // Host text is compared lower-cased after the port and brackets are removed. "[::2]" has no
    // port, so SplitHostPort refuses it; the brackets are then stripped to "::2", which is not
    // loopback. "local" lacks the leading dot of ".local".
    const std::pair<std::string, std::string> cases[] = {
        {"localhost", "http"},
        {"LocalHost:1", "http"},
        {"127.0.0.1", "http"},
        {"0.0.0.0:9010", "http"},
        {"::1", "http"},
        {"[::1]", "http"},
        {"[::1]:80", "http"},
        {"a.local/x:y", "http"},
        {"A.LOCAL", "http"},
        {"127.0.0.2", "https"},
        {"localhost.example", "https"},
        {"example.com", "https"},
        {"[::2]", "https"},
        {"local", "https"},
    };
    // Each row is checked on its own with EXPECT, so every mismatch is reported.
    for (const auto& [in, want] : cases) EXPECT_EQ(inferScheme(in), want) << in;
}

TEST(ParseURL, KeepsTextAsWritten) {
    // The fragment is cut first, then the scheme (lower-cased), the query and the authority; the
    // last "@" ends the user part, so "u:p" stays whole.
    auto u = ParseURL("HTTPS://u:p@Host.Example:8443/A%2fb/?q=1&r#Frag");
    ASSERT_TRUE(u.has_value()) << errors::Text(u.error());
    EXPECT_EQ(u->Scheme, "https");
    EXPECT_EQ(u->User, "u:p");
    EXPECT_EQ(u->Host, "Host.Example");
    EXPECT_EQ(u->Port, "8443");
    // The lower-case escape "%2f" is kept as written, not re-cased or decoded.
    EXPECT_EQ(u->Path, "/A%2fb/");
    EXPECT_EQ(u->RawQuery, "q=1&r");
    EXPECT_EQ(u->Fragment, "Frag");
    EXPECT_EQ(u->String(), "https://u:p@Host.Example:8443/A%2fb/?q=1&r#Frag");

    // "%25" in a bracketed host starts a zone, after which any escape is accepted; the brackets
    // stay part of Host.
    auto ipv6 = ParseURL("http://[fe80::1%25eth0]:80");
    ASSERT_TRUE(ipv6.has_value());
    EXPECT_EQ(ipv6->Host, "[fe80::1%25eth0]");
    EXPECT_EQ(ipv6->HostPort(), "[fe80::1%25eth0]:80");

    // Control bytes are refused before any other part is parsed; the quoted input in the message
    // shows the byte as \x01.
    auto ctl = ParseURL("http://host/\x01");
    ASSERT_FALSE(ctl.has_value());
    EXPECT_EQ(errors::Text(ctl.error()),
              "parse \"http://host/\\x01\": invalid control character in URL");
}

}  // namespace
}  // namespace zelkora::client
