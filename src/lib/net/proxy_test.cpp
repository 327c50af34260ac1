#include "lib/net/proxy.hpp"

#include <gtest/gtest.h>

#include "lib/net/cookies.hpp"
#include "lib/net/error.hpp"

namespace zelkora::net {
namespace {

TEST(ProxyTest, Decision) {
    ProxyEnv env{"http://hp:3128", "http://user:pw@sp:3129", ""};
    struct Case {
        std::string url, no_proxy, proxy;  // empty proxy: direct
    } cases[] = {
        {"http://api.example.com/x", "", "http://hp:3128"},
        {"ws://api.example.com/x", "", "http://hp:3128"},
        {"https://api.example.com/x", "", "http://user:pw@sp:3129"},
        {"wss://api.example.com/x", "", "http://user:pw@sp:3129"},
        {"http://localhost:9010", "", ""},
        {"http://LOCALHOST:9010", "", ""},
        {"http://127.0.0.1:9010", "", ""},
        {"http://127.9.9.9", "", ""},
        {"http://[::1]:9010", "", ""},
        {"http://10.1.2.3", "", "http://hp:3128"},
        {"http://api.example.com", "*", ""},
        {"http://api.example.com", "example.com", ""},
        {"http://example.com", "example.com", ""},
        {"http://badexample.com", "example.com", "http://hp:3128"},
        {"http://example.com", ".example.com", "http://hp:3128"},
        {"http://a.example.com", ".example.com", ""},
        {"http://a.example.com", "*.example.com", ""},
        {"http://a.EXAMPLE.com", " other.org , Example.COM ", ""},
        {"http://api.example.com:8080", "example.com:9090", "http://hp:3128"},
        {"http://api.example.com:8080", "example.com:8080", ""},
        {"https://api.example.com", "example.com:443", ""},
        {"http://10.1.2.3", "10.0.0.0/8", ""},
        {"http://11.1.2.3", "10.0.0.0/8", "http://hp:3128"},
        {"http://10.1.2.3", "10.1.2.3", ""},
        {"http://[2001:db8::1]", "2001:db8::/32", ""},
        {"http://[2001:db9::1]", "2001:db8::/32", "http://hp:3128"},
        {"ftp://api.example.com", "", ""},
    };
    for (const auto& c : cases) {
        ProxyEnv e = env;
        e.no_proxy = c.no_proxy;
        auto r = ProxyFor(*Url::Parse(c.url), e);
        ASSERT_TRUE(r) << c.url;
        EXPECT_EQ(r->has_value() ? (*r)->String() : "", c.proxy) << c.url << " / " << c.no_proxy;
    }
}

TEST(ProxyTest, ProxyValues) {
    auto target = *Url::Parse("https://api.example.com");
    auto bare = ProxyFor(target, ProxyEnv{"", "proxy.local:8080", ""});
    ASSERT_TRUE(bare && bare->has_value());
    EXPECT_EQ((*bare)->String(), "http://proxy.local:8080");
    auto ip = ProxyFor(target, ProxyEnv{"", "10.0.0.1:3128", ""});
    ASSERT_TRUE(ip && ip->has_value());
    EXPECT_EQ((*ip)->Hostname(), "10.0.0.1");

    EXPECT_FALSE(ProxyFor(target, ProxyEnv{}).value().has_value());

    auto socks = ProxyFor(target, ProxyEnv{"", "socks5://p:1080", ""});
    ASSERT_FALSE(socks);
    EXPECT_EQ(FindNetError(socks.error())->kind, ErrorKind::Proxy);

    // A port out of range is refused, with or without a scheme: never taken modulo 2^16, nor
    // the value read again as a host named "http".
    struct Refused {
        std::string value, text;
    } refused[] = {
        {"http://127.0.0.1:90141",
         "invalid proxy address \"http://127.0.0.1:90141\": parse \"http://127.0.0.1:90141\": "
         "invalid port \":90141\" after host"},
        {"http://user:pw@proxy.example:4295000020",
         "invalid proxy address \"http://user:xxxxx@proxy.example:4295000020\": parse "
         "\"http://user:xxxxx@proxy.example:4295000020\": invalid port \":4295000020\" after "
         "host"},
        // The password is masked wherever the address is quoted; a name without one is kept.
        {"user:p@[::1",
         "invalid proxy address \"user:xxxxx@[::1\": parse \"http://user:xxxxx@[::1\": missing "
         "']' in host"},
        {"http://user@[::1",
         "invalid proxy address \"http://user@[::1\": parse \"http://user@[::1\": missing ']' in "
         "host"},
        {"proxy.example:65536",
         "invalid proxy address \"proxy.example:65536\": parse \"http://proxy.example:65536\": "
         "invalid port \":65536\" after host"},
        {"127.0.0.1:99999999999999999999",
         "invalid proxy address \"127.0.0.1:99999999999999999999\": parse "
         "\"http://127.0.0.1:99999999999999999999\": invalid port \":99999999999999999999\" "
         "after host"},
        {"http://", "invalid proxy address \"http://\""},
        // A password with "/", "?", "#" or a quote left unescaped does not parse; neither it nor
        // the part of it that the parse error quotes is shown.
        {"http://user:pa/s3cretPW@127.0.0.1:8080",
         "invalid proxy address \"http://user:xxxxx@127.0.0.1:8080\": parse "
         "\"http://user:xxxxx@127.0.0.1:8080\": invalid port \"xxxxx\" after host"},
        {"http://user:pa?s3cretPW@127.0.0.1:8080",
         "invalid proxy address \"http://user:xxxxx@127.0.0.1:8080\": parse "
         "\"http://user:xxxxx@127.0.0.1:8080\": invalid port \"xxxxx\" after host"},
        {"http://user:pa#s3cretPW@127.0.0.1:8080",
         "invalid proxy address \"http://user:xxxxx@127.0.0.1:8080\": parse "
         "\"http://user:xxxxx@127.0.0.1:8080\": invalid port \"xxxxx\" after host"},
        {"user:pa/s3cretPW@127.0.0.1:8080",
         "invalid proxy address \"user:xxxxx@127.0.0.1:8080\": parse "
         "\"http://user:xxxxx@127.0.0.1:8080\": invalid port \"xxxxx\" after host"},
        {"http://user:p\"a/s3cretPW@127.0.0.1:8080",
         "invalid proxy address \"http://user:xxxxx@127.0.0.1:8080\": parse "
         "\"http://user:xxxxx@127.0.0.1:8080\": invalid port \"xxxxx\" after host"},
        {"http://us%zz:pa/s3cretPW@127.0.0.1:8080",
         "invalid proxy address \"http://us%zz:xxxxx@127.0.0.1:8080\": parse "
         "\"http://us%zz:xxxxx@127.0.0.1:8080\": invalid port \"xxxxx\" after host"},
    };
    for (const auto& c : refused) {
        auto r = ProxyFor(target, ProxyEnv{c.value, c.value, ""});
        ASSERT_FALSE(r) << c.value << " gave " << (r->has_value() ? (*r)->String() : "direct");
        EXPECT_EQ(r.error()->Text(), c.text);
        EXPECT_EQ(FindNetError(r.error())->kind, ErrorKind::Proxy);
    }
    auto top = ProxyFor(target, ProxyEnv{"", "http://127.0.0.1:65535", ""});
    ASSERT_TRUE(top && top->has_value());
    EXPECT_EQ((*top)->PortOrDefault(), "65535");
}

TEST(ProxyTest, UpperCaseVariableWins) {
    setenv("HTTPS_PROXY", "http://upper:1", 1);
    setenv("https_proxy", "http://lower:2", 1);
    setenv("http_proxy", "http://lower:3", 1);
    unsetenv("HTTP_PROXY");
    setenv("no_proxy", "x.org", 1);
    unsetenv("NO_PROXY");
    auto env = ProxyEnvFromProcess();
    EXPECT_EQ(env.https_proxy, "http://upper:1");
    EXPECT_EQ(env.http_proxy, "http://lower:3");
    EXPECT_EQ(env.no_proxy, "x.org");
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "http_proxy", "no_proxy"}) unsetenv(v);
}

TEST(CookieJarTest, StoresAndMatches) {
    CookieJar jar;
    auto now = CookieJar::Clock::now();
    jar.Store(*Url::Parse("http://api.example.com/v1/jobs"),
              {"a=1", "b=2; Path=/v1; Max-Age=60", "c=3; Domain=example.com; Path=/",
               "d=4; Secure; Path=/", "e=5; Domain=other.org", "f=6; Max-Age=0",
               "g=7; Expires=Wed, 21 Oct 2015 07:28:00 GMT"},
              now);
    EXPECT_EQ(jar.HeaderFor(*Url::Parse("http://api.example.com/v1/nodes"), now), "a=1; b=2; c=3");
    EXPECT_EQ(jar.HeaderFor(*Url::Parse("https://api.example.com/v1x"), now), "c=3; d=4");
    EXPECT_EQ(jar.HeaderFor(*Url::Parse("http://www.example.com/"), now), "c=3");
    EXPECT_EQ(jar.HeaderFor(*Url::Parse("http://other.org/"), now), "");
    // Expiry and removal.
    EXPECT_EQ(jar.HeaderFor(*Url::Parse("http://api.example.com/v1/"), now + std::chrono::hours(1)),
              "a=1; c=3");
    jar.Store(*Url::Parse("http://api.example.com/"), {"c=3; Domain=example.com; Max-Age=-1"}, now);
    EXPECT_EQ(jar.HeaderFor(*Url::Parse("http://www.example.com/"), now), "");
}

}  // namespace
}  // namespace zelkora::net
