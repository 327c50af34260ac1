/*
 * Tests the checks of validate.hpp against tables of inputs, the rule that turns a message and
 * arguments into the failure text, the two ways of joining failures, and the shared email and UUID
 * patterns. Each table row gives a value and the expected outcome of one or two checks, read from
 * whether the returned error is null. Message unwraps a failure to its coded error and also
 * asserts its code and status, so every test that reads a message through it checks those as well.
 */
#include "lib/validate/validate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "lib/codec/codec.hpp"

namespace zelkora::validate {
namespace {

using errors::code::ValidationError;

// The message of a failed check; "" when it passed.
std::string Message(const Err& e) {
    // A passing check returns a null error, so FindCoded finds nothing and the helper returns "";
    // the two expectations below run only for failures.
    auto coded = errors::FindCoded(e);
    if (!coded) return "";
    EXPECT_EQ(coded->Code, ValidationError);
    EXPECT_EQ(coded->HTTPStatus, 400);
    return coded->Message;
}

// Covers each branch of the message rule: an empty message becomes the default, a message with
// braces but no arguments is kept as written, and arguments select the formatting overload.
TEST(Checks, MessageRule) {
    EXPECT_EQ(Message(NotBlank("", "")), "validation failed");
    EXPECT_EQ(Message(NotBlank("", "100% {} wrong")), "100% {} wrong");  // as written
    EXPECT_EQ(Message(NotBlank("", "field {} is {}", "name", 3)), "field name is 3");
    EXPECT_EQ(Message(NoSpaces("a b", "{} has spaces", std::string("x"))), "x has spaces");
    // A passing check returns null even when format arguments are given; they are never formatted.
    EXPECT_EQ(NotBlank("x", "field {} is {}", "name", 3), nullptr);
}

// Each row is checked against both NotBlank and NoSpaces: blank means nothing but white space,
// while spaces means at least one white-space rune anywhere, so "  text  " has spaces yet is not
// blank.
TEST(Checks, WhiteSpace) {
    struct Case {
        std::string value;
        bool blank;
        bool spaces;
    };
    // The two rows with an invalid byte show that it is neither trimmed nor counted as space, so "
    // \xff " has spaces but is not blank.
    const Case cases[] = {
        {"", true, false},
        {" \t\r\n\v\f", true, true},
        {"\xc2\xa0\xe3\x80\x80\xe2\x80\xa8", true, true},  // NBSP, ideographic space, LS
        {"  text  ", false, true},
        {"text", false, false},
        {"a\xc2\x85"
         "b",
         false, true},           // NEL
        {"\xff", false, false},  // invalid UTF-8: neither blank nor white space
        {" \xff ", false, true},
        {"\xe2\x80\x8b", false, false},  // zero-width space is not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NotBlank(c.value, "m") != nullptr, c.blank) << c.value;
        EXPECT_EQ(NoSpaces(c.value, "m") != nullptr, c.spaces) << c.value;
    }
    // The length 3 is passed because a literal alone would stop at the zero byte and leave nothing
    // for the check to reject.
    EXPECT_NE(NoNullChars(std::string("a\0b", 3), "m"), nullptr);
    EXPECT_EQ(NoNullChars("ab", "m"), nullptr);
}

// url is the expected outcome of IsValidURL and http that of IsValidHTTPURL; no row has http true
// with url false, since the HTTP check fails whenever the URL check does.
TEST(Checks, URLs) {
    struct Case {
        const char* value;
        bool url;
        bool http;
    };
    // Rows cover scheme case, userinfo, bracketed IPv6, missing hosts, port limits (an empty port
    // passes, 65536 fails), bad percent escapes, control characters, and non-ASCII bytes in
    // userinfo versus host.
    const Case cases[] = {
        {"https://api.example.com", true, true},
        {"HTTPS://api.example.com/v1?x=1#top", true, true},
        {"http://user:pw@host:8080/path", true, true},
        {"http://[::1]:8080", true, true},
        {"http://:80", false, false},  // a port without a host name
        {"http://[]:80", false, false},
        {"ftp://files.example.com", true, false},
        {"grpc+tls://node", true, false},
        {"localhost:8080", false, false},  // "localhost" reads as the scheme, no host
        {"api.example.com", false, false},
        {"/just/a/path", false, false},
        {"http://", false, false},
        {"http:///path", false, false},
        {"mailto:someone@example.com", false, false},
        {"", false, false},
        {"   ", false, false},
        {"://host", false, false},
        {"1http://host", false, false},
        {"http://ho st", false, false},
        {"http://host:80x", false, false},
        // A port is a number from 0 to 65535, never taken modulo 2^16.
        {"http://host:0", true, true},
        {"http://host:65535/x", true, true},
        {"http://host:", true, true},
        {"http://host:65536", false, false},
        {"http://127.0.0.1:90137", false, false},
        {"http://[::1]:4295000020", false, false},
        {"https://host:99999999999999999999999999999999999999/x", false, false},
        {"http://[::1", false, false},
        {"http://host/%zz", false, false},
        {"http://host/#%2", false, false},
        {"http://host/a\nb", false, false},
        {"http://h%41st", false, false},  // ASCII escapes are not allowed in a host
        {"http://us\xc3\xa9r@host", false, false},
        {"http://h\xc3\xa9st", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidURL(c.value, "endpoint must be a valid URL") == nullptr, c.url) << c.value;
        EXPECT_EQ(IsValidHTTPURL(c.value, "m") == nullptr, c.http) << c.value;
    }
    // The formatting overload works for URL checks too; the failure message is the formatted text.
    EXPECT_EQ(Message(IsValidURL("", "endpoint {}", "e")), "endpoint e");
}

// Only spans above zero pass, in unit-suffixed form or as whole days with one d; a leading plus
// passes, while zero, negative, fractional, doubled-suffix, bare-number and overflowing day counts
// fail.
TEST(Checks, DurationStrings) {
    struct Case {
        const char* value;
        bool valid;
    };
    const Case cases[] = {
        {"30s", true},
        {"1m", true},
        {"1h30m", true},
        {"7d", true},
        {"+7d", true},
        {"0s", false},
        {"-5m", false},
        {"0d", false},
        {"1.5d", false},
        {"d", false},
        {"", false},
        {" ", false},
        {"-7d", false},
        {"7dd", false},
        {"7", false},
        {"abc", false},
        {"99999999999999999999d", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidDurationString(c.value, "timeout") == nullptr, c.valid) << c.value;
    }
}

// StringIsOneOf compares exactly, so "JSON" fails against lower-case entries, and an empty allowed
// list rejects every value, the empty string included.
TEST(Checks, OneOfAndNotNil) {
    EXPECT_EQ(StringIsOneOf("json", {"json", "yaml"}, "m"), nullptr);
    EXPECT_EQ(Message(StringIsOneOf("JSON", {"json", "yaml"}, "bad format {}", "JSON")),
              "bad format JSON");
    EXPECT_NE(StringIsOneOf("", {}, "m"), nullptr);

    int n = 0;
    std::map<std::string, int>* null_map = nullptr;
    std::map<std::string, int> empty_map;
    std::function<void()> null_fn;
    std::optional<std::map<std::string, int>> absent;
    EXPECT_NE(NotNil(null_map, "m"), nullptr);
    EXPECT_NE(NotNil(std::shared_ptr<int>(), "m"), nullptr);
    EXPECT_NE(NotNil(std::unique_ptr<int>(), "m"), nullptr);
    EXPECT_NE(NotNil(null_fn, "m"), nullptr);
    EXPECT_NE(NotNil(absent, "m"), nullptr);
    EXPECT_NE(NotNil(codec::Box<std::map<std::string, int>>(), "m"), nullptr);
    // A Box holding an empty map passes: NotNil asks only whether a value is present, not whether
    // it is empty, as the plain empty_map case below also shows.
    EXPECT_EQ(NotNil(codec::Box<std::map<std::string, int>>(empty_map), "m"), nullptr);
    EXPECT_NE(NotNil(nullptr, "m"), nullptr);
    EXPECT_EQ(Message(NotNil(null_map, "{} is required", "labels")), "labels is required");
    EXPECT_EQ(NotNil(empty_map, "m"), nullptr);
    EXPECT_EQ(NotNil(&n, "m"), nullptr);
    // Types with no NilCheck specialisation, such as int and std::string, pass even at their zero
    // or empty values.
    EXPECT_EQ(NotNil(0, "m"), nullptr);
    EXPECT_EQ(NotNil(std::string(), "m"), nullptr);
    EXPECT_EQ(NotNil(std::function<void()>([] {}), "m"), nullptr);
}

// Both joins return null when every member is null; otherwise Join keeps its members, so
// errors::Is finds one of them, and is not itself coded.
TEST(Joining, JoinAndJoinWithMessage) {
    EXPECT_EQ(Join({nullptr, nullptr}), nullptr);
    EXPECT_EQ(JoinWithMessage("bad", {nullptr}), nullptr);

    auto one = NotBlank("", "endpoint must be a valid URL");
    auto j1 = Join({nullptr, one});
    EXPECT_EQ(errors::Text(j1), "endpoint must be a valid URL");

    auto two =
        IsValidDurationString("x", "timeout must be a valid duration string (e.g., '30s', '1m')");
    auto j2 = Join({one, nullptr, two});
    EXPECT_EQ(errors::Text(j2),
              "endpoint must be a valid URL\n"
              "timeout must be a valid duration string (e.g., '30s', '1m')");
    EXPECT_EQ(std::dynamic_pointer_cast<const errors::Error>(j2), nullptr);  // not coded
    EXPECT_TRUE(errors::Is(j2, two));

    // One member gives the separator ": "; two members, once the null is dropped, give ":\n" with
    // each member text on its own line.
    auto m1 = JoinWithMessage("bad", {one});
    EXPECT_EQ(errors::Text(m1), "bad: endpoint must be a valid URL");
    auto other = errors::NotFound("job", "j")->WithHint("h");
    auto m2 = JoinWithMessage("invalid profile configuration", {one, nullptr, other});
    EXPECT_EQ(errors::Text(m2),
              "invalid profile configuration:\nendpoint must be a valid URL\njob not found: j");
    // The result is a fresh coded error: the member's hint is not carried over and it has no
    // cause, so errors::Is cannot reach the member.
    auto coded = std::dynamic_pointer_cast<const errors::Error>(m2);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, ValidationError);
    EXPECT_EQ(coded->HTTPStatus, 400);
    EXPECT_EQ(coded->Hint, "");
    EXPECT_EQ(coded->Unwrap(), nullptr);
    EXPECT_FALSE(errors::Is(m2, other));
}

// FullMatch anchors the whole input; the email pattern rejects "ops@example", and the UUID pattern
// accepts mixed-case hexadecimal but not a non-hex letter.
TEST(Patterns, EmailAndUUID) {
    EXPECT_TRUE(re2::RE2::FullMatch("ops.team+x@example.co", EmailPattern()));
    EXPECT_FALSE(re2::RE2::FullMatch("ops@example", EmailPattern()));
    EXPECT_TRUE(re2::RE2::FullMatch("0f8FAd5b-d9cb-469f-a165-70867728950e", UUIDPattern()));
    EXPECT_FALSE(re2::RE2::FullMatch("0f8fad5b-d9cb-469f-a165-70867728950g", UUIDPattern()));
}

}  // namespace
}  // namespace zelkora::validate
