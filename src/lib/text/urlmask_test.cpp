#include "lib/text/urlmask.hpp"

#include <gtest/gtest.h>

namespace zelkora::text {
namespace {

TEST(MaskURLPassword, MasksThePasswordWhetherOrNotTheTextParses) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://user:pass@host:9010", "http://user:xxxxx@host:9010"},
        {"http://a:b@c@host", "http://a:xxxxx@host"},
        {"u:p@h", "u:xxxxx@h"},
        // A "/", "?" or "#" inside the password: the host and port before it do not read as
        // such, so the user information runs to the last "@".
        {"http://user:pa/s3cret@127.0.0.1:8080", "http://user:xxxxx@127.0.0.1:8080"},
        {"http://user:pa?s3cret@h", "http://user:xxxxx@h"},
        {"https://user:pa#s3cret@h/p?q", "https://user:xxxxx@h/p?q"},
        {"user:pa/s/e?c#r@et@h:1", "user:xxxxx@h:1"},
        {"http://us er:12/s3cret@h", "http://us er:xxxxx@h"},
        // Texts that parse keep everything after their authority, an "@" in it too.
        {"http://host:9010/p@th:x", "http://host:9010/p@th:x"},
        {"http://[::1]:80/a:b@c", "http://[::1]:80/a:b@c"},
        {"http://user:12/s3cret@h", "http://user:12/s3cret@h"},
        {"http://user@host/a:b", "http://user@host/a:b"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(MaskURLPassword(in), want) << in;
}

TEST(MaskURLPassword, InAMessageMasksEveryCopyAndEveryQuotedPart) {
    struct Case {
        std::string message, url, want;
    } cases[] = {
        {"a \"http://u:pw@h:99999\" b: port \":99999\"", "http://u:pw@h:99999",
         "a \"http://u:xxxxx@h:99999\" b: port \":99999\""},
        {"parse \"http://u:p/w@h\": invalid port \":p\" after host", "http://u:p/w@h",
         "parse \"http://u:xxxxx@h\": invalid port \"xxxxx\" after host"},
        // A quote in the password cannot shift what counts as quoted.
        {"port \":p\"w\" after host", "http://u:p\"w/x@h", "port \"xxxxx\" after host"},
        {"bad character \"w\"", "http://u:p/w@h", "bad character \"xxxxx\""},
        {"no password \"u\" here", "http://u@h", "no password \"u\" here"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskURLPasswordIn(c.message, c.url), c.want) << c.url;

    // A URL of many quotes: nothing after its first copy, and no long search.
    const std::string quotes = "http://u:p/" + std::string(200'000, '"') + "@h";
    const std::string message = "address \"" + quotes + "\": port \":p/" + quotes.substr(11) + "\"";
    EXPECT_EQ(MaskURLPasswordIn(message, quotes), "address \"http://u:xxxxx@h\"");
}

}  // namespace
}  // namespace zelkora::text
