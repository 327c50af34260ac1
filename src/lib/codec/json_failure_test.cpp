#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "lib/codec/codec.hpp"

// The bytes held through operator new in this program, and the most held at once since the
// last `Reset`: what a call costs on top of what was there.
namespace {
std::atomic<size_t> held{0};
std::atomic<size_t> peak{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void Reset() {
    peak = held.load();
}

// Every form of the plain operators goes through these two, so that what one takes another
// gives back.
void* Take(std::size_t n) {
    void* p = std::malloc(n + kHeader);
    if (p == nullptr) return nullptr;
    *static_cast<std::size_t*>(p) = n;
    const size_t now = held.fetch_add(n) + n;
    for (size_t top = peak.load(); now > top && !peak.compare_exchange_weak(top, now);) {
    }
    return static_cast<char*>(p) + kHeader;
}
void Give(void* p) noexcept {
    if (p == nullptr) return;
    char* base = static_cast<char*>(p) - kHeader;
    held.fetch_sub(*reinterpret_cast<std::size_t*>(base));
    std::free(base);
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = Take(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return Take(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return Take(n);
}
void operator delete(void* p) noexcept {
    Give(p);
}
void operator delete[](void* p) noexcept {
    Give(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Give(p);
}

namespace zelkora::codec {

struct Page {
    std::string Next;
};
// A dynamic value counts its levels from itself: the tree path checks such a record's text by
// its shape first.
struct PageWithValue {
    std::string Next;
    Node Value;
};

template <>
struct Record<Page> {
    static constexpr auto fields = std::tuple{field("Next", &Page::Next).json("next")};
};
template <>
struct Record<PageWithValue> {
    static constexpr auto fields = std::tuple{
        field("Next", &PageWithValue::Next).json("next"),
        field("Value", &PageWithValue::Value).json("value"),
    };
};

namespace {

// A refused text costs about nothing beyond itself, wherever it fails: no tree of it and no copy
// of it, nor of a token in it, is made to word the failure.
TEST(JSONFailure, ARefusedTextHoldsNoCopyOfItself) {
    constexpr size_t kSize = 512 << 10;
    std::string items = R"({"items":[)";
    while (items.size() < kSize) items += R"({"id":"j-0001","config":{"k":[1,2.5,"x"]}},)";
    items += R"({}])";
    const std::string line(kSize, 'x');
    struct Case {
        const char* name;
        std::string text;
        const char* want;  // the end of the failure text
    };
    const Case cases[] = {
        {"a bad escape near the end", items + R"(,"next":"\q"})",
         "forbidden character after backslash; last read: '\"\\q'"},
        {"not JSON at all", line, "invalid literal; last read: 'x'"},
        {"cut after a long string", items + R"(,"line":")" + line + R"(")",
         "unexpected end of input; expected '}'"},
        {"a long string after the value", R"({"next":""} ")" + line + R"(")",
         "unexpected string literal; expected end of input"},
    };
    using Read = std::function<std::string(const std::string&)>;
    auto failure = [](const auto& r) {
        return r ? std::string("accepted") : errors::Text(r.error());
    };
    const std::pair<const char*, Read> reads[] = {
        {"record", [&](const std::string& t) { return failure(FromJSON<Page>(t)); }},
        {"record with a dynamic value",
         [&](const std::string& t) { return failure(FromJSON<PageWithValue>(t)); }},
    };
    for (const Case& c : cases) {
        for (const auto& [name, read] : reads) {
            Reset();
            const size_t before = held.load();
            const std::string got = read(c.text);
            const size_t most = peak.load() - before;
            EXPECT_TRUE(got.ends_with(c.want)) << c.name << ", " << name << ": " << got;
            EXPECT_LT(most, c.text.size() / 16) << c.name << ", " << name;
        }
    }
}

// The failure text is the parser's own, placed and quoted in the text as given, wherever the
// parser was brought to read from.
TEST(JSONFailure, PlacesAndQuotesAsInTheText) {
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        // The parser gives column 0 when it steps back over a line break.
        {"{1\n}",
         "at line 1, column 0: syntax error while parsing object key - unexpected number literal; "
         "expected string literal"},
        {"[\"a\",\n  \"b\" 1]",
         "at line 2, column 7: syntax error while parsing array - unexpected number literal; "
         "expected ']'"},
        // A byte-order mark counts in the column.
        {"\xEF\xBB\xBF[\"a\" x]",
         "at line 1, column 9: syntax error while parsing array - invalid literal; last read: "
         "'\"a\" x'; expected ']'"},
        {R"({"a":1 "b\q"})",
         "at line 1, column 11: syntax error while parsing object - invalid string: forbidden "
         "character after backslash; last read: '\"b\\q'; expected '}'"},
        {"[3E+2.5]",
         "at line 1, column 6: syntax error while parsing array - invalid literal; last read: "
         "'3E+2.'; expected ']'"},
    };
    for (const Case& c : cases) {
        auto tree = ParseJSON(c.text);
        ASSERT_FALSE(tree) << c.text;
        EXPECT_EQ(errors::Text(tree.error()), "json: parse error " + c.want);
        auto record = FromJSON<Page>(c.text);
        ASSERT_FALSE(record) << c.text;
        EXPECT_EQ(errors::Text(record.error()), "json: parse error " + c.want);
    }
}

}  // namespace
}  // namespace zelkora::codec
