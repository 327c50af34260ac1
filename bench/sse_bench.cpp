// Drains the pipeline metric stream of node n1 and pipeline p1 below BASE_URL through the
// client's StreamPipelineMetrics and the scanner, and prints the events and data bytes read.
// bench/sse.sh times it beside curl on the same stream.
//
//   sse_bench http://127.0.0.1:PORT

#include <cstdio>

#include "client/client.hpp"
#include "lib/sse/sse.hpp"

int main(int argc, char** argv) {
    using namespace zelkora;
    if (argc != 2) {
        std::fprintf(stderr, "usage: sse_bench BASE_URL\n");
        return 2;
    }
    http::Config cfg;
    cfg.BaseURL = argv[1];
    cfg.DisableProxy = true;
    auto client = client::New(cfg);
    if (!client) {
        std::fprintf(stderr, "sse_bench: %s\n", errors::Text(client.error()).c_str());
        return 1;
    }
    auto ctx = context::Context::Background();
    auto scanner = (*client)->StreamPipelineMetrics(ctx, "n1", "p1");
    if (!scanner) {
        std::fprintf(stderr, "sse_bench: %s\n", errors::Text(scanner.error()).c_str());
        return 1;
    }
    long long events = 0, bytes = 0;
    for (;;) {
        auto ev = (*scanner)->Next();
        if (!ev) {
            if (errors::Is(ev.error(), sse::ErrEndOfStream())) break;
            std::fprintf(stderr, "sse_bench: %s\n", errors::Text(ev.error()).c_str());
            return 1;
        }
        ++events;
        bytes += static_cast<long long>(ev->Data.size());
    }
    (*scanner)->Close();
    std::printf("events %lld data_bytes %lld\n", events, bytes);
    return 0;
}
