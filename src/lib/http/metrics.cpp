/*
 * Keeps the process-wide meter provider behind a mutex, with do-nothing providers, meters and
 * histograms as fallbacks. It builds the single request-duration histogram from whichever provider
 * is installed at its first use. A provider set after that first call does not change the
 * histogram already made.
 */
#include "lib/http/metrics.hpp"

#include <mutex>

#include <fmt/format.h>

#include "lib/outstream/outstream.hpp"

namespace zelkora::http {

namespace {

class NoopHistogram final : public Float64Histogram {
public:
    void Record(const context::Context&, double, const std::vector<Attribute>&) override {}
};

class NoopMeter final : public Meter {
public:
    Result<std::shared_ptr<Float64Histogram>> NewFloat64Histogram(
        const std::string&, const HistogramOptions&) override {
        return std::make_shared<NoopHistogram>();
    }
};

class NoopProvider final : public MeterProvider {
public:
    std::shared_ptr<Meter> GetMeter(const std::string&) override {
        return std::make_shared<NoopMeter>();
    }
};

struct Global {
    std::mutex mu;
    std::shared_ptr<MeterProvider> provider = std::make_shared<NoopProvider>();
};

Global& TheGlobal() {
    static Global g;
    return g;
}

}  // namespace

std::shared_ptr<MeterProvider> GlobalMeterProvider() {
    auto& g = TheGlobal();
    std::lock_guard lock(g.mu);
    return g.provider;
}

void SetMeterProvider(std::shared_ptr<MeterProvider> provider) {
    auto& g = TheGlobal();
    std::lock_guard lock(g.mu);
    // Null installs the no-op provider again, so GlobalMeterProvider never hands out null.
    g.provider = provider ? std::move(provider) : std::make_shared<NoopProvider>();
}

Float64Histogram& RequestDurationHistogram() {
    // A function-local static, so it is built once, on the first call, and the language makes that
    // build thread-safe.
    static const std::shared_ptr<Float64Histogram> histogram = [] {
        HistogramOptions opts;
        opts.description = "Duration of HTTP client requests grouped by status class";
        opts.unit = "s";
        // Bounds in seconds, from 10 ms up to 10 s.
        opts.bounds = {0.01, 0.025, 0.05, 0.075, 0.1, 0.25, 1, 2.5, 10};
        std::shared_ptr<Meter> meter = GlobalMeterProvider()->GetMeter(kMeterName);
        // A provider that gives a null meter or histogram is answered with the no-op kind, so the
        // returned reference always points at a live histogram.
        if (!meter) meter = std::make_shared<NoopMeter>();
        auto made = meter->NewFloat64Histogram(kRequestDurationName, opts);
        if (!made) {
            (void)outstream::Stderr().write(fmt::format("failed to create {} histogram: {}\n",
                                                        kRequestDurationName,
                                                        errors::Text(made.error())));
            outstream::Exit(2);
        }
        std::shared_ptr<Float64Histogram> h = *made;
        if (!h) h = std::make_shared<NoopHistogram>();
        return h;
    }();
    return *histogram;
}

}  // namespace zelkora::http
