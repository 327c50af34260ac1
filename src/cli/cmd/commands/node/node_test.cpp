/*
 * Drives the `node` command group end to end against a fake client and compares the exact text it
 * writes. The fixture prepends the group name to each argument list and runs it through the shared
 * harness, while tests preload the fake's canned answers. The cases cover the plain stats summary,
 * the sections of `describe`, and how `describe` and `delete` react to an answer with no node in
 * it.
 */
#include "cli/cmd/commands/node/node.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/cmd/commands/common/testdata/fake_client.hpp"
#include "cli/cmd/commands/common/testdata/harness.hpp"
#include "cli/cmd/commands/node/internal.hpp"
#include "lib/codec/codec.hpp"

namespace zelkora::commands::node {
namespace {

using commands::testdata::FakeClient;
using commands::testdata::Outcome;

// gtest builds a fresh fixture for every test, so each test starts with its own empty fake client.
class NodeCommandTest : public ::testing::Test {
protected:
    // Runs `zelkora-cli node ...` against the fake client.
    Outcome Run(std::vector<std::string> args, const std::string& input = "") {
        // The harness runs the group root, so the subcommand needs the group name in front of it,
        // as on a real command line.
        args.insert(args.begin(), "node");
        return testdata::runGroup(NewNodeCommand, args, fake, input);
    }

    // A parse failure is recorded as a test failure, but a default `T` is still returned so the
    // remaining checks in the case can run and report too.
    template <class T>
    static T FromJSON(std::string_view json) {
        auto v = codec::FromJSON<T>(json);
        EXPECT_TRUE(v.has_value()) << errors::Text(v.error());
        return v.value_or(T{});
    }

    // Shared with the harness, which runs the commands against it. Tests set its answer fields
    // before `Run` and read what it recorded afterwards.
    std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
};

// Both cases check rounding and unit choice. Max 99.999 is printed as 100.00, and avg 7.125 is
// expected as 7.12. Memory 1536 bytes becomes 1.5 KiB, and 1073741824 becomes 1.0 GiB. Disk
// 1048575 stays in KiB, because 1048575 / 1024² = 0.99… never reaches 1, so it shows 1023.999…
// rounded to 1024.0 KiB.
TEST_F(NodeCommandTest, StatsSummary) {
    const struct {
        const char* name;
        const char* answer;
        const char* want;
    } cases[] = {
        {"counts and resource statistics",
         R"({"total_nodes": 3,
             "nodes_by_connection_state": {"connected": 2, "lost": 1},
             "nodes_by_os": {"linux": 3},
             "nodes_by_arch": {"amd64": 1, "arm64": 2},
             "resource_stats": {
               "cpu": {"avg_percent": 42.5, "max_percent": 99.999, "min_percent": 0},
               "memory": {"used_bytes": 1536, "capacity_bytes": 1073741824,
                          "avg_percent": 7.125, "max_percent": 100, "min_percent": 1.5},
               "disk": {"used_bytes": 0, "capacity_bytes": 1048575,
                        "avg_percent": 50, "max_percent": 60, "min_percent": 40}}})",
         "Total Nodes: 3\n"
         "  Connection States: connected (2), lost (1)\n"
         "  Operating Systems: linux (3)\n"
         "  Architectures:     amd64 (1), arm64 (2)\n"
         "\n"
         "Resource Usage (Connected Nodes Only):\n"
         "  CPU:        Avg:  42.50%   Min:   0.00%   Max: 100.00%\n"
         "  Memory:     Avg:   7.12%   Min:   1.50%   Max: 100.00%   (1.5 KiB / 1.0 GiB)\n"
         "  Disk:       Avg:  50.00%   Min:  40.00%   Max:  60.00%   (0 B / 1024.0 KiB)\n"},
        {"no counts and no resource statistics", R"({"total_nodes": 0})", "Total Nodes: 0\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->nodeStats = FromJSON<api::GetNodeStatsResponse>(c.answer);
        // Table and CSV are both expected to give the same plain summary, because only json and
        // yaml get structured output from `runStats`.
        for (const char* format : {"table", "csv"}) {
            auto r = Run({"stats", "-f", format});
            ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
            EXPECT_EQ(r.out, c.want) << format;
        }
    }
}

// The expected text checks several rules. An empty name line is left out, and zero times print as
// 0001-01-01T00:00:00Z. The heartbeat loses its .75 fraction but keeps its +02:00 offset. Labels
// are sorted by key (os before zone). The SYSTEM INFORMATION header appears even when no fields
// follow.
TEST_F(NodeCommandTest, DescribeSections) {
    const struct {
        const char* name;
        const char* node;
        const char* want;
    } cases[] = {
        {"bare node", R"({"id": "n-1", "status": {"connection_state": "lost"}})",
         "NODE DETAILS\n"
         "============\n"
         "ID             = n-1\n"
         "State          = lost\n"
         "Last Heartbeat = 0001-01-01T00:00:00Z\n"
         "Created        = 0001-01-01T00:00:00Z\n"
         "Updated        = 0001-01-01T00:00:00Z\n"
         "\n"
         "SYSTEM INFORMATION\n"
         "------------------\n"},
        {"node with every section",
         R"({"id": "n-1a2b3c4d-0000", "spec": {"name": "edge", "os": "linux",
               "hostname": "edge.example", "capabilities": {"inputs": ["file", "mqtt"],
               "runtimes": ["native"]}, "labels": {"zone": "a", "os": "linux"}},
             "status": {"connection_state": "connected",
               "last_heartbeat": "2025-03-03T11:59:50.75+02:00",
               "created_at": "2025-02-20T10:00:00Z", "updated_at": "2025-03-03T11:59:50Z"}})",
         "NODE DETAILS\n"
         "============\n"
         "ID             = n-1a2b3c4d-0000\n"
         "Name           = edge\n"
         "State          = connected\n"
         "Last Heartbeat = 2025-03-03T11:59:50+02:00\n"
         "Created        = 2025-02-20T10:00:00Z\n"
         "Updated        = 2025-03-03T11:59:50Z\n"
         "\n"
         "SYSTEM INFORMATION\n"
         "------------------\n"
         "OS       = linux\n"
         "Hostname = edge.example\n"
         "\n"
         "CAPABILITIES\n"
         "------------\n"
         "Inputs   = file, mqtt\n"
         "Runtimes = native\n"
         "\n"
         "LABELS\n"
         "------\n"
         "os   = linux\n"
         "zone = a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->node = api::GetNodeResponse{.Node = FromJSON<types::Node>(c.node)};
        // `--no-style` keeps styling out of the output, so it can be compared as plain text.
        auto r = Run({"describe", "n-1", "--no-style"});
        ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
        EXPECT_EQ(r.out, c.want);
    }
}

// An empty GetNodeResponse must give a NotFound that names the requested node, with no output.
// This holds for `describe`, for `delete --yes`, and for `delete` that would prompt; the "y\n"
// input answers any such question.
TEST_F(NodeCommandTest, AnswerWithoutTheNodeIsNotFound) {
    fake->node = api::GetNodeResponse{};
    for (std::vector<std::string> args : {std::vector<std::string>{"describe", "edge-x"},
                                          {"delete", "edge-x", "--yes"},
                                          {"delete", "edge-x"}}) {
        SCOPED_TRACE(args[0]);
        auto r = Run(args, "y\n");
        auto coded = errors::FindCoded(r.err);
        ASSERT_NE(coded, nullptr) << errors::Text(r.err);
        EXPECT_EQ(coded->Code, errors::code::NotFound);
        EXPECT_NE(coded->Text().find("edge-x"), std::string::npos) << coded->Text();
        EXPECT_EQ(r.out, "");
    }
    // No delete request was recorded, so the lookup failure stops `delete` before it reaches the
    // client's delete call.
    EXPECT_TRUE(fake->nodeDeletes.empty());
}

}  // namespace
}  // namespace zelkora::commands::node
