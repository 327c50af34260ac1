#include "types/api/listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/api/paging.hpp"
#include "types/job.hpp"
#include "types/node.hpp"

namespace zelkora::api {
namespace {

using Jobs = PageListing<types::Job>;

// The items a listing shows, one at a time, gathered.
std::vector<types::Job> Shown(const Jobs& listing) {
    std::vector<types::Job> out;
    Err err = listing.ForEach([&](const types::Job& job) {
        out.push_back(job);
        return Err();
    });
    EXPECT_EQ(err, nullptr) << errors::Text(err);
    return out;
}

// Checking a page item by item accepts what decoding it whole accepts, refuses with the same
// text, and shows the same items: every item from a fresh record, whatever the one before held.
TEST(Listing, ReadsAPageAsDecodingItWholeDoes) {
    const std::vector<std::string> bodies = {
        R"({"items":[],"next_token":"t"})",
        R"({"items":null})",
        R"({"next_token":"only"})",
        R"({"next_token":"first","items":[{"id":"a"}]})",
        // The first item holds every optional part; the second none of them.
        R"({"items":[{"id":"a","spec":{"name":"web","labels":{"env":"prod"},"config":{"k":[1,{"n":2}]},
           "selector":{"match_labels":{"zone":"a"}},"timeouts":{"execution_timeout":5}},
           "status":{"version":3,"created_at":"2025-03-01T09:00:00.5+02:00"}},
           {"id":"b"},null,{}]})",
        // Refused by the straight reader (a repeated member), decided by the tree.
        R"({"items":[{"id":"a","id":"b"},{"id":"c"}]})",
        R"({"items":[{"id":"a"},{"id":7}]})",
        R"({"items":[{"id":"a"},{"spec":{"labels":{"k":1}}}]})",
        // Checked without being built: a number beyond the double range fails a configuration
        // value as it fails when the value is built; escaped keys and values.
        R"({"items":[{"id":"a","spec":{"config":{"k":[1,{"n":1e400}]}}}]})",
        R"({"items":[{"id":"a","spec":{"config":{"k":1e300,"\n":"\t"},"labels":{"\u00e9":"\""}}}]})",
        R"({"items":{"id":"a"}})",
        // Through the tree one item at a time: a number beyond the double range that reads as
        // zero, the list under a repeated key (the last one counts), the page's other members
        // around it, failures in either, and texts that are not a page's object.
        R"({"next_token":"n","items":[{"id":"a","spec":{"config":{"t":1e-400}}},{"id":"b"}]})",
        R"({"items":[{"id":"a"}],"next_token":"m","items":[{"id":"b"},{"id":"c","id":"d"}]})",
        R"({"items":[{"id":"a","id":"b"}],"items":null})",
        R"({"items":[{"id":"a","id":"b"}],"next_token":7})",
        R"({"next_token":7,"items":[{"id":"a","id":"b"},{"id":5}]})",
        R"({"items":[{"id":"a"},1e-400]})",
        R"({"items":"x","items":{"id":"a"}})",
        R"({"items":[{"id":"a","id":"b"}],"items":{}})",
        R"([{"id":"a"}])",
        "1e-400",
        "\xEF\xBB\xBF {\"items\" : [ {\"id\":\"a\" , \"id\":\"b\"} ] , \"next_token\" : \"n\" }\n",
        R"({"items":[{"id":"a","id":"b"}]} [)",
        R"({"items":[{"id":"a","id":"b"},{"id":"c"})",
        R"({"items":[{"id":"a"}]} trailing)",
        R"({"items":[{"id":"a"},)",
        "",
        "not json",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        auto whole = codec::FromJSON<ListResponse<types::Job>>(body);
        auto listing = Jobs::Read(body);
        ASSERT_EQ(listing.has_value(), whole.has_value());
        if (!whole) {
            EXPECT_EQ(errors::Text(listing.error()), errors::Text(whole.error()));
            continue;
        }
        EXPECT_EQ(listing->size(), whole->Items.size());
        EXPECT_EQ(listing->empty(), whole->Items.empty());
        EXPECT_EQ(listing->head().NextToken, whole->NextToken);
        EXPECT_EQ(Shown(*listing), whole->Items.value);
        // A second showing reads the same.
        EXPECT_EQ(Shown(*listing), whole->Items.value);
    }
}

// The visitor's failure ends the walk at that item and comes back as it is, on either way of
// reading.
TEST(Listing, VisitorFailureEndsTheWalk) {
    for (const std::string body :
         {R"({"items":[{"id":"a"},{"id":"b"},{"id":"c"}]})",
          R"({"items":[{"id":"a","id":"a"},{"id":"b"},{"id":"c"}]})",
          R"({"items":[{"id":"a"},{"id":"b","spec":{"config":{"t":1e-400}}},{"id":"c"}]})"}) {
        SCOPED_TRACE(body);
        auto listing = Jobs::Read(body);
        ASSERT_TRUE(listing.has_value()) << errors::Text(listing.error());
        std::vector<std::string> seen;
        Err stop = errors::Plain("reader went away");
        Err err = listing->ForEach([&](const types::Job& job) {
            seen.push_back(job.ID);
            return job.ID == "b" ? stop : Err();
        });
        EXPECT_EQ(err, stop);
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    }
}

// A raw JSON field holds the bytes it was sent on either way of reading: the tree's way (taken
// for a repeated member) reads them from the body as the straight way does.
TEST(Listing, RawFieldsKeepTheirBytesOnEitherWay) {
    const std::string claims = R"({"u":"a&b","e":"\u00e9","s":"a\/b","n":-0,"big":1e400})";
    for (const std::string repeated : {"", R"("id":"m",)"}) {
        SCOPED_TRACE(repeated);
        const std::string body = R"({"items":[{)" + repeated +
                                 R"("id":"n","identity":{"enrollment_claims":)" + claims + "}}]}";
        auto listing = PageListing<types::Node>::Read(body);
        ASSERT_TRUE(listing.has_value()) << errors::Text(listing.error());
        std::vector<std::string> seen;
        Err err = listing->ForEach([&](const types::Node& node) {
            seen.push_back(node.Identity ? node.Identity->EnrollmentClaims.bytes : "(no identity)");
            return Err();
        });
        EXPECT_EQ(err, nullptr) << errors::Text(err);
        EXPECT_EQ(seen, std::vector<std::string>{claims});
    }
}

// Reads a page of T item by item and whole, which agree: taken when `taken`, else refused with
// the limit's text. Gives the value `held` finds in each item shown.
template <class T, class Held>
std::vector<std::string> NestedPage(const std::string& body, bool taken, Held held) {
    auto listing = PageListing<T>::Read(body);
    auto whole = codec::FromJSON<ListResponse<T>>(body);
    EXPECT_EQ(listing.has_value(), taken);
    EXPECT_EQ(whole.has_value(), taken);
    std::vector<std::string> seen;
    if (!listing || !whole) {
        if (!listing && !whole) {
            EXPECT_EQ(errors::Text(listing.error()),
                      "json: exceeds the maximum nesting depth of 256");
            EXPECT_EQ(errors::Text(whole.error()), errors::Text(listing.error()));
        }
        return seen;
    }
    Err err = listing->ForEach([&](const T& item) {
        seen.push_back(held(item));
        return Err();
    });
    EXPECT_EQ(err, nullptr) << errors::Text(err);
    return seen;
}

// A raw or dynamic field counts its levels from itself inside a page too, on either way of
// reading: a node's claims (four levels down) and a job's config values (five levels down) may
// nest as deep as a whole text may.
TEST(Listing, RawAndDynamicFieldsNestAsDeepAsAWholeText) {
    auto levels = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    for (const std::string repeated : {"", R"("id":"m",)"}) {
        for (int n : {256, 257}) {
            SCOPED_TRACE(repeated + std::to_string(n));
            const std::vector<std::string> want =
                n == 256 ? std::vector<std::string>{levels(n)} : std::vector<std::string>{};
            auto claims = NestedPage<types::Node>(
                R"({"items":[{)" + repeated + R"("id":"n","identity":{"enrollment_claims":)" +
                    levels(n) + "}}]}",
                n == 256, [](const types::Node& node) {
                    return node.Identity ? node.Identity->EnrollmentClaims.bytes : "";
                });
            EXPECT_EQ(claims, want);
            auto config = NestedPage<types::Job>(
                R"({"items":[{)" + repeated + R"("id":"j","spec":{"config":{"k":)" + levels(n) +
                    "}}}]}",
                n == 256, [](const types::Job& job) -> std::string {
                    if (!job.Spec.Config || !job.Spec.Config->contains("k")) return "";
                    auto text = codec::WriteJSON(job.Spec.Config->at("k"));
                    return text ? *text : errors::Text(text.error());
                });
            EXPECT_EQ(config, want);
        }
    }
}

TEST(Listing, HoldsItemsBuiltInCode) {
    ListResponse<types::Job> page;
    page.Items = std::vector<types::Job>(2);
    page.Items.value[0].ID = "a";
    page.Items.value[1].ID = "b";
    page.NextToken = "n";
    Jobs held = HeldPage(page);
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(held.head().NextToken, "n");
    EXPECT_EQ(Shown(held), page.Items.value);
    Jobs none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(Shown(none).empty());
}

}  // namespace
}  // namespace zelkora::api
