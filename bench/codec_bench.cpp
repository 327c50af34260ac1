// Encoding and decoding one page of 10,000 jobs, in JSON (straight between bytes and records,
// and through the tree) and YAML; the same page read as a listing, as it is and with one number
// that only the tree reads; the cost per record of 100,001 empty objects; and documents that the
// readers must refuse fast and with little memory (their peak memory as the counter peak_MB).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <string>

#include "lib/codec/codec.hpp"
#include "lib/timefmt/time.hpp"
#include "types/api/listing.hpp"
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
    std::vector<types::Job> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) items.push_back(MakeJob(i, created));
    p.Items = std::move(items);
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

double PeakGrowthMiB(const std::function<void()>& run);

// The same page through the tree: parsed into nodes, then decoded from them.
void BM_DecodeJSONViaTree(benchmark::State& state) {
    const std::string text = *codec::ToJSON(SamplePage());
    for (auto _ : state) {
        auto tree = codec::ParseJSON(text);
        Page page;
        if (!tree || !codec::Decode(*tree, page, codec::Format::JSON) || page.Count() != kItems) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

void BM_EncodeJSONViaTree(benchmark::State& state) {
    const Page& page = SamplePage();
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = codec::WriteJSON(codec::Encode(page, codec::Format::JSON));
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// The cost per record: 100,001 empty objects into job versions, straight from the bytes, with
// the growth of peak memory (peak_MB).
void BM_DecodeEmptyVersions(benchmark::State& state) {
    std::string text = "{\"items\":[{}";
    for (int i = 0; i < 100000; ++i) text += ",{}";
    text += "]}";
    using Versions = api::ListResponse<types::JobVersion>;
    auto decode = [&] {
        auto page = codec::FromJSON<Versions>(text);
        return page && page->Count() == 100001;
    };
    for (auto _ : state) {
        if (!decode()) {
            state.SkipWithError("decoding failed");
            break;
        }
    }
    state.counters["peak_MB"] = PeakGrowthMiB([&] { (void)decode(); });
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

// The page as a list command reads it: checked, then shown item by item, with the growth of
// peak memory (peak_MB).
void ListPage(benchmark::State& state, const std::string& text) {
    auto list = [&] {
        auto listing = api::PageListing<types::Job>::Read(text);
        if (!listing) return false;
        int shown = 0;
        errors::Err err = listing->ForEach([&](const types::Job&) {
            ++shown;
            return errors::Err();
        });
        return err == nullptr && shown == kItems;
    };
    // Measured first, while the process's own peak is still that of the page alone.
    state.counters["peak_MB"] = PeakGrowthMiB([&] { (void)list(); });
    for (auto _ : state) {
        if (!list()) {
            state.SkipWithError("listing failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

void BM_ListJSON(benchmark::State& state) {
    ListPage(state, *codec::ToJSON(SamplePage()));
}

// 1e-400 in one configuration value: beyond the double's range, left by the straight reader to
// the tree.
void BM_ListJSONOneTinyNumber(benchmark::State& state) {
    std::string text = *codec::ToJSON(SamplePage());
    const std::string batch = "\"batch\":500";
    text.replace(text.find(batch), batch.size(), "\"batch\":1e-400");
    ListPage(state, text);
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

// The growth of peak resident memory while `run` runs, in MiB, measured in a child process so
// that what the benchmark itself holds does not count.
double PeakGrowthMiB(const std::function<void()>& run) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        run();
        getrusage(RUSAGE_SELF, &after);
        long kb = after.ru_maxrss - before.ru_maxrss;
        (void)!write(fds[1], &kb, sizeof kb);
        _exit(0);
    }
    close(fds[1]);
    long kb = -1024;
    if (pid < 0 || read(fds[0], &kb, sizeof kb) != sizeof kb) kb = -1024;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return static_cast<double>(kb) / 1024;
}

// Runs a reader that must refuse `text`, and reports its peak memory.
void Refuse(benchmark::State& state, const std::string& text,
            const std::function<bool(const std::string&)>& accepted) {
    for (auto _ : state) {
        if (accepted(text)) {
            state.SkipWithError("the document was accepted");
            return;
        }
    }
    state.counters["peak_MB"] = PeakGrowthMiB([&] { (void)accepted(text); });
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

const std::string& DeepFlow() {
    static const std::string text(10 << 20, '[');
    return text;
}

// Nine levels of ten merged and ten aliased copies of the level below: about 10^9 nodes when
// expanded, in under 2 KiB.
std::string MergeBomb() {
    std::string text = "m0: &m0 {a0: 0, a1: 1, a2: 2, a3: 3, a4: 4, a5: 5, a6: 6, a7: 7}\n";
    for (int level = 1; level < 9; ++level) {
        text += fmt::format("m{0}: &m{0} {{<<: [", level);
        for (int i = 0; i < 10; ++i) text += fmt::format("{}*m{}", i ? ", " : "", level - 1);
        text += "]";
        for (int i = 0; i < 10; ++i) text += fmt::format(", k{}: *m{}", i, level - 1);
        text += "}\n";
    }
    return text;
}

void BM_RefuseDeepFlowYAML(benchmark::State& state) {
    Refuse(state, DeepFlow(), [](const std::string& t) { return codec::ParseYAML(t).has_value(); });
}

void BM_RefuseDeepFlowJSON(benchmark::State& state) {
    Refuse(state, DeepFlow(), [](const std::string& t) { return codec::ParseJSON(t).has_value(); });
}

void BM_RefuseMergeBomb(benchmark::State& state) {
    Refuse(state, MergeBomb(),
           [](const std::string& t) { return codec::ParseYAML(t).has_value(); });
}

BENCHMARK(BM_RefuseDeepFlowYAML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseDeepFlowJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseMergeBomb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJSONViaTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJSONViaTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJSONOneTinyNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEmptyVersions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeYAML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeYAML)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelkora::bench

BENCHMARK_MAIN();
