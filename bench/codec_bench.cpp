// Encoding and decoding one page of 10,000 jobs, in JSON and YAML.

#include <benchmark/benchmark.h>

#include <string>

#include "lib/codec/codec.hpp"
#include "lib/timefmt/time.hpp"
#include "types/api/paging.hpp"
#include "types/job.hpp"

namespace zelkora::bench {
namespace {

using codec::Node;
using Page = api::ListResponse<types::Job>;

constexpr int kItems = 10000;

types::Job MakeJob(int i, const timefmt::Time& created) {
    types::Job j;
    j.ID = "j-" + std::to_string(100000 + i);
    j.Spec.Name = "log-processor-" + std::to_string(i);
    j.Spec.Description = i % 3 == 0 ? "tails application logs & ships them <fast>" : "";
    j.Spec.Namespace = "default";
    j.Spec.Type = std::string(types::JobTypePipeline);
    j.Spec.Priority = i % 100;
    j.Spec.Labels = types::StringMap{
        {"env", "production"}, {"region", "us-west"}, {"tier", std::to_string(i % 4)}};
    Node input = Node::Object(true);
    input.add("path", Node::String("/var/log/app/*.log"));
    input.add("batch", Node::Float(500));
    Node output = Node::Object(true);
    output.add("kind", Node::String("stdout"));
    output.add("rate", Node::Float(0.25));
    j.Spec.Config =
        types::ConfigMap{{"input", input}, {"output", output}, {"processors", Node::Array()}};
    j.Spec.Selector = types::NodeSelector{.MatchLabels = {{"env", "production"}}};
    j.Spec.Timeouts = types::TimeoutConfig{.ExecutionTimeout = 3600};
    j.Spec.RestartPolicy = std::string(types::RestartPolicyOnFailure);
    j.Status.State.StateType = i % 7 == 0 ? types::job_state::Pending : types::job_state::Running;
    j.Status.Version = static_cast<uint64_t>(i % 12 + 1);
    j.Status.Revision = static_cast<uint64_t>(i * 3);
    j.Status.CreatedAt = created.Add(int64_t{i} * 1'000'000'000);
    j.Status.UpdatedAt = j.Status.CreatedAt.Add(90'000'000'000);
    return j;
}

Page MakePage() {
    Page p;
    p.NextToken = "eyJvZmZzZXQiOjEwMDAwfQ==";
    auto created = *timefmt::ParseRFC3339("2024-03-01T10:20:30.123456+02:00");
    p.Items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) p.Items.push_back(MakeJob(i, created));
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
        auto text = codec::ToJSON(page);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_DecodeJSON(benchmark::State& state) {
    const std::string text = *codec::ToJSON(SamplePage());
    for (auto _ : state) {
        auto page = codec::FromJSON<Page>(text);
        if (!page || page->Count() != kItems) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

void BM_EncodeYAML(benchmark::State& state) {
    const Page& page = SamplePage();
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = codec::ToYAML(page);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_DecodeYAML(benchmark::State& state) {
    const std::string text = *codec::ToYAML(SamplePage());
    for (auto _ : state) {
        auto page = codec::FromYAML<Page>(text);
        if (!page || page->Count() != kItems) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

BENCHMARK(BM_EncodeJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeYAML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeYAML)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelkora::bench

BENCHMARK_MAIN();
