// Encoding and decoding one page of 10,000 job-like records, in JSON and YAML.

#include <benchmark/benchmark.h>

#include <memory>

#include "lib/codec/codec.hpp"

namespace zelkora::codec {
namespace bench {

struct JobSelector {
    std::map<std::string, std::string> MatchLabels;
    std::vector<std::string> MatchExpressions;
};

struct JobTimeouts {
    int64_t ExecutionTimeout = 0;
    int64_t QueueTimeout = 0;
};

struct JobSpec {
    std::string Name;
    std::string Description;
    std::string Namespace;
    std::string Type;
    int64_t Priority = 0;
    std::map<std::string, std::string> Labels;
    std::map<std::string, Node> Config;
    JobSelector Selector;
    JobTimeouts Timeouts;
};

struct JobStatus {
    std::string State;
    uint64_t Version = 0;
    uint64_t Revision = 0;
    timefmt::Time CreatedAt;
    timefmt::Time UpdatedAt;
};

struct Job {
    std::string ID;
    JobSpec Spec;
    JobStatus Status;
};

struct Page {
    std::vector<std::shared_ptr<Job>> Items;
    std::string NextToken;
};

}  // namespace bench

template <>
struct Record<bench::JobSelector> {
    using T = bench::JobSelector;
    static constexpr auto fields = std::tuple{
        field("MatchLabels", &T::MatchLabels)
            .json("match_labels", OmitEmpty)
            .yaml("match_labels", OmitEmpty),
        field("MatchExpressions", &T::MatchExpressions)
            .json("match_expressions", OmitEmpty)
            .yaml("match_expressions", OmitEmpty),
    };
};
template <>
struct Record<bench::JobTimeouts> {
    using T = bench::JobTimeouts;
    static constexpr auto fields = std::tuple{
        field("ExecutionTimeout", &T::ExecutionTimeout).json("execution_timeout", OmitEmpty),
        field("QueueTimeout", &T::QueueTimeout).json("queue_timeout", OmitEmpty),
    };
};
template <>
struct Record<bench::JobSpec> {
    using T = bench::JobSpec;
    static constexpr auto fields = std::tuple{
        field("Name", &T::Name).json("name").yaml("name"),
        field("Description", &T::Description).json("description", OmitEmpty).yaml("description"),
        field("Namespace", &T::Namespace).json("namespace").yaml("namespace"),
        field("Type", &T::Type).json("type").yaml("type"),
        field("Priority", &T::Priority).json("priority").yaml("priority"),
        field("Labels", &T::Labels).json("labels").yaml("labels"),
        field("Config", &T::Config).json("config", OmitEmpty).yaml("config", OmitEmpty),
        field("Selector", &T::Selector).json("selector").yaml("selector"),
        field("Timeouts", &T::Timeouts).json("timeouts", OmitEmpty).yaml("timeouts"),
    };
};
template <>
struct Record<bench::JobStatus> {
    using T = bench::JobStatus;
    static constexpr auto fields = std::tuple{
        field("State", &T::State).json("state").yaml("state"),
        field("Version", &T::Version).json("version").yaml("version"),
        field("Revision", &T::Revision).json("revision").yaml("revision"),
        field("CreatedAt", &T::CreatedAt).json("created_at").yaml("created_at"),
        field("UpdatedAt", &T::UpdatedAt).json("updated_at").yaml("updated_at"),
    };
};
template <>
struct Record<bench::Job> {
    using T = bench::Job;
    static constexpr auto fields = std::tuple{
        field("ID", &T::ID).json("id").yaml("id"),
        field("Spec", &T::Spec).json("spec").yaml("spec"),
        field("Status", &T::Status).json("status").yaml("status"),
    };
};
template <>
struct Record<bench::Page> {
    using T = bench::Page;
    static constexpr auto fields = std::tuple{
        field("Items", &T::Items).json("items").yaml("items"),
        field("NextToken", &T::NextToken)
            .json("next_token", OmitEmpty)
            .yaml("next_token", OmitEmpty),
    };
};

namespace bench {
namespace {

constexpr int kItems = 10000;

Page MakePage() {
    Page p;
    p.NextToken = "eyJvZmZzZXQiOjEwMDAwfQ==";
    auto created = *timefmt::ParseRFC3339("2024-03-01T10:20:30.123456+02:00");
    for (int i = 0; i < kItems; ++i) {
        auto j = std::make_shared<Job>();
        j->ID = "j-" + std::to_string(100000 + i);
        j->Spec.Name = "log-processor-" + std::to_string(i);
        j->Spec.Description = i % 3 == 0 ? "tails application logs & ships them <fast>" : "";
        j->Spec.Namespace = "default";
        j->Spec.Type = "pipeline";
        j->Spec.Priority = i % 100;
        j->Spec.Labels = {
            {"env", "production"}, {"region", "us-west"}, {"tier", std::to_string(i % 4)}};
        Node input = Node::Object(true);
        input.add("path", Node::String("/var/log/app/*.log"));
        input.add("batch", Node::Float(500));
        Node output = Node::Object(true);
        output.add("kind", Node::String("stdout"));
        output.add("rate", Node::Float(0.25));
        j->Spec.Config = {{"input", input}, {"output", output}, {"processors", Node::Array()}};
        j->Spec.Selector.MatchLabels = {{"env", "production"}};
        j->Spec.Timeouts.ExecutionTimeout = 3600;
        j->Status.State = i % 7 == 0 ? "pending" : "running";
        j->Status.Version = static_cast<uint64_t>(i % 12 + 1);
        j->Status.Revision = static_cast<uint64_t>(i * 3);
        j->Status.CreatedAt = created.Add(int64_t{i} * 1'000'000'000);
        j->Status.UpdatedAt = j->Status.CreatedAt.Add(90'000'000'000);
        p.Items.push_back(std::move(j));
    }
    return p;
}

const Page& SamplePage() {
    static const Page page = MakePage();
    return page;
}

void BM_EncodeJSON(benchmark::State& state) {
    const Page& page = SamplePage();
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = ToJSON(page);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_DecodeJSON(benchmark::State& state) {
    const std::string text = *ToJSON(SamplePage());
    for (auto _ : state) {
        auto page = FromJSON<Page>(text);
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

void BM_EncodeYAML(benchmark::State& state) {
    const Page& page = SamplePage();
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = ToYAML(page);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_DecodeYAML(benchmark::State& state) {
    const std::string text = *ToYAML(SamplePage());
    for (auto _ : state) {
        auto page = FromYAML<Page>(text);
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

BENCHMARK(BM_EncodeJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeYAML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeYAML)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
}  // namespace zelkora::codec

BENCHMARK_MAIN();
