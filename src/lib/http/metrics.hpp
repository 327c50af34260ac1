#pragma once

// A small metrics interface: a process-wide meter provider that hands out meters, which make
// histograms. The default provider does nothing with what is recorded; an embedding program
// that wants the numbers installs its own provider before the first client is built.

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::http {

struct Attribute {
    std::string key;
    std::string value;
};

// Safe for concurrent recording.
class Float64Histogram {
public:
    virtual ~Float64Histogram() = default;
    virtual void Record(const context::Context& ctx, double value,
                        const std::vector<Attribute>& attrs) = 0;
};

struct HistogramOptions {
    std::string description;
    std::string unit;
    std::vector<double> bounds;  // explicit bucket bounds, ascending
};

class Meter {
public:
    virtual ~Meter() = default;
    virtual Result<std::shared_ptr<Float64Histogram>> NewFloat64Histogram(
        const std::string& name, const HistogramOptions& options) = 0;
};

class MeterProvider {
public:
    virtual ~MeterProvider() = default;
    virtual std::shared_ptr<Meter> GetMeter(const std::string& name) = 0;
};

// The process-wide provider; a no-op one until SetMeterProvider is called.
std::shared_ptr<MeterProvider> GlobalMeterProvider();
void SetMeterProvider(std::shared_ptr<MeterProvider> provider);

inline constexpr const char* kMeterName = "http.client";
inline constexpr const char* kRequestDurationName = "http.client.request.duration.by_status_class";

// The request-duration histogram, created on the global provider on first use. When the
// provider fails to create it, the process stops with a message on standard error.
Float64Histogram& RequestDurationHistogram();

}  // namespace zelkora::http
