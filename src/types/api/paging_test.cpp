/*
 * Tests that paging defaults make a blank request valid. Tests that the limit and order checks
 * report their messages singly or joined, under the validation code. Tests that a page's count and
 * has-more flag follow its decoded JSON.
 */
#include "types/api/paging.hpp"

#include <gtest/gtest.h>

#include "types/history.hpp"

namespace zelkora::api {
namespace {

TEST(ListRequest, NormalizeThenValidatePasses) {
    ListRequest r;
    r.Normalize();
    EXPECT_EQ(r.Limit, 50);
    EXPECT_EQ(r.Order, "desc");
    EXPECT_EQ(r.Validate(), nullptr);

    // A reset request with values already set shows that Normalize keeps a non-zero limit and a
    // non-empty order.
    r = ListRequest{};
    r.Limit = 7;
    r.Order = "asc";
    r.Normalize();
    EXPECT_EQ(r.Limit, 7);
    EXPECT_EQ(r.Order, "asc");
}

TEST(ListRequest, ValidateTable) {
    struct Case {
        int64_t limit;
        const char* order;
        const char* error;  // null: passes
    };
    // A limit of 0 fails here because Validate runs without Normalize; when both checks fail, the
    // texts are joined by a newline, limit first.
    const Case cases[] = {
        {1, "", nullptr},
        {1000, "desc", nullptr},
        {0, "", "limit must be between 1 and 1000"},  // not normalised
        {-1, "asc", "limit must be between 1 and 1000"},
        {1001, "up", "limit must be between 1 and 1000\norder must be 'asc' or 'desc'"},
        {10, "DESC", "order must be 'asc' or 'desc'"},
    };
    for (const auto& c : cases) {
        ListRequest r;
        r.Limit = c.limit;
        r.Order = c.order;
        Err err = r.Validate();
        if (c.error == nullptr) {
            EXPECT_EQ(err, nullptr) << c.limit << " " << c.order;
            continue;
        }
        EXPECT_EQ(errors::Text(err), c.error);
        // The joined error still yields a coded error carrying the validation code.
        auto coded = errors::FindCoded(err);
        ASSERT_NE(coded, nullptr);
        EXPECT_EQ(coded->Code, errors::code::ValidationError);
    }
}

TEST(ListResponse, CountAndHasMore) {
    struct Case {
        const char* json;
        size_t count;
        bool more;
    };
    // A missing items key and an empty list both count 0; an absent or empty next_token means no
    // more pages.
    const Case cases[] = {
        {R"({"items":[{"seq_num":1},{"seq_num":2}],"next_token":"t2"})", 2, true},
        {R"({"items":[{"seq_num":1}],"next_token":""})", 1, false},
        {R"({"items":[]})", 0, false},
        {R"({})", 0, false},
    };
    for (const auto& c : cases) {
        auto page = codec::FromJSON<ListResponse<types::HistoryEvent>>(c.json);
        ASSERT_TRUE(page) << c.json;
        EXPECT_EQ(page->Count(), c.count) << c.json;
        EXPECT_EQ(page->HasMore(), c.more) << c.json;
    }

    // Encoding writes the one default event in full and leaves out next_token because it is empty.
    ListResponse<types::HistoryEvent> last;
    last.Items.value.resize(1);
    last.Items.value[0].SeqNum = 3;
    EXPECT_EQ(*codec::ToJSON(last), R"({"items":[{"seq_num":3,"job_id":"","job_version":0,)"
                                    R"("timestamp":"0001-01-01T00:00:00Z","message":""}]})");
}

}  // namespace
}  // namespace zelkora::api
