/*
 * Checks how the answer records pass through the codec: absent records for {} and null, Normalize
 * on a decoded job, the capitalised diff keys, the three ways warning lists appear, and the keys
 * that YAML writes. Each test decodes with FromJSON or encodes with ToJSON or ToYAML. It then
 * compares the result with literal text or with the parsed list of keys.
 */
#include "types/api/responses.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelkora::api {
namespace {

// An answer without its record decodes to an absent one, never to a crash later.
TEST(Responses, EmptyAnswersLeaveTheRecordAbsent) {
    auto job = codec::FromJSON<GetJobResponse>("{}");
    ASSERT_TRUE(job);
    EXPECT_FALSE(job->Job);
    // Normalize on an absent job must do nothing, and the next check shows it does not create one.
    job->Normalize();
    EXPECT_FALSE(job->Job);

    // An explicit null decodes the same as a missing key.
    auto exec = codec::FromJSON<GetExecutionResponse>(R"({"execution":null})");
    ASSERT_TRUE(exec);
    EXPECT_FALSE(exec->Execution);
    auto node = codec::FromJSON<GetNodeResponse>("{}");
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->Node);
    auto version = codec::FromJSON<GetJobVersionResponse>("{}");
    ASSERT_TRUE(version);
    EXPECT_FALSE(version->Version);

    // The absent record is written as null rather than dropped.
    EXPECT_EQ(*codec::ToJSON(GetNodeResponse{}), R"({"node":null})");
}

TEST(Responses, GetJobNormalizeNamesTheSpecAfterTheJob) {
    // The spec has a type but no name. After Normalize the name is the job's ID "j-1". The
    // namespace "default" comes from the spec's own Normalize, since the answer's Normalize sets
    // only the name.
    auto r = codec::FromJSON<GetJobResponse>(R"({"job":{"id":"j-1","spec":{"type":"query"}}})");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->Job);
    r->Normalize();
    EXPECT_EQ(r->Job->Spec.Name, "j-1");
    EXPECT_EQ(r->Job->Spec.Namespace, "default");

    auto named = codec::FromJSON<GetJobResponse>(R"({"job":{"id":"j-1","spec":{"name":"web"}}})");
    ASSERT_TRUE(named);
    named->Normalize();
    EXPECT_EQ(named->Job->Spec.Name, "web");
}

TEST(Responses, DiffKeysBeginWithACapital) {
    auto d = codec::FromJSON<GetJobDiffResponse>(R"({"Diff":"- a\n+ b","Warnings":["w1"]})");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Diff, "- a\n+ b");
    EXPECT_EQ(d->Warnings, (std::vector<std::string>{"w1"}));

    // Lowercase keys match no field, yet decoding succeeds and leaves both members at their
    // defaults.
    auto lower = codec::FromJSON<GetJobDiffResponse>(R"({"diff":"x","warnings":["w"]})");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->Diff, "");
    EXPECT_FALSE(lower->Warnings);
    EXPECT_EQ(*codec::ToJSON(*lower), R"({"Diff":"","Warnings":null})");
}

TEST(Responses, WarningsNullOrLeftOut) {
    struct Case {
        const char* what;
        Result<std::string> json;
        const char* want;
    };
    // Rerun contrasts nullopt, which writes null, with an engaged empty vector, written {{}},
    // which writes []. Put, delete node and rollback show OmitEmpty dropping empty values and
    // keeping a filled list.
    const Case cases[] = {
        {"rerun without warnings", codec::ToJSON(RerunJobResponse{"j", 4, std::nullopt}),
         R"({"job_id":"j","version":4,"warnings":null})"},
        {"rerun with an empty list", codec::ToJSON(RerunJobResponse{"j", 4, {{}}}),
         R"({"job_id":"j","version":4,"warnings":[]})"},
        {"put", codec::ToJSON(PutJobResponse{std::nullopt, true, {}}),
         R"({"job":null,"created":true})"},
        {"rollback", codec::ToJSON(RollbackJobResponse{"j", 2, 5, 2, {"careful"}}),
         R"({"job_id":"j","rollback_to_version":2,"to_version":5,"target_spec":2,)"
         R"("warnings":["careful"]})"},
        {"versions diff", codec::ToJSON(GetVersionsDiffResponse{"j", 1, 2, "d"}),
         R"({"job_id":"j","from_version":1,"to_version":2,"diff":"d"})"},
        {"delete node", codec::ToJSON(DeleteNodeResponse{"n", ""}), R"({"node_id":"n"})"},
        {"stop", codec::ToJSON(StopJobResponse{"j"}), R"({"job_id":"j"})"},
    };
    for (const auto& c : cases) {
        // ASSERT ends the test at the first failed encoding, so later cases go unchecked.
        ASSERT_TRUE(c.json) << c.what;
        EXPECT_EQ(*c.json, c.want) << c.what;
    }
}

TEST(Responses, YAMLWritesEveryField) {
    // Warnings is empty, yet YAML still writes it. Every key is the lowercased field name, because
    // the Record sets no YAML options.
    auto yaml = codec::ToYAML(RollbackJobResponse{"j", 2, 5, 2, {}});
    ASSERT_TRUE(yaml);
    auto y = codec::ParseYAML(*yaml);
    ASSERT_TRUE(y);
    std::vector<std::string> keys;
    for (const auto& [k, v] : y->members) keys.push_back(k);
    EXPECT_THAT(keys, ::testing::ElementsAre("jobid", "rollbacktoversion", "toversion",
                                             "targetspec", "warnings"));
}

}  // namespace
}  // namespace zelkora::api
