// Duration text: the parser, the check of job and profile time-outs, and the record coder.
// Properties: the canonical text of a parsed span reads back as the same span and is its own
// canonical text; the check passes exactly the spans above zero (or a day count); the coder
// reads what the parser reads.

#include <string>

#include "fuzz/fuzz.hpp"
#include "lib/codec/codec.hpp"
#include "lib/text/duration.hpp"
#include "lib/validate/validate.hpp"
#include "types/duration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelkora;
    std::string_view text = fuzz::Text(data, size);

    auto ns = text::ParseDuration(text);
    bool valid = validate::IsValidDurationString(text, "invalid duration") == nullptr;
    if (ns) {
        std::string canonical = text::FormatDuration(*ns);
        auto again = text::ParseDuration(canonical);
        FUZZ_CHECK(again && *again == *ns);
        FUZZ_CHECK(text::FormatDuration(*again) == canonical);
        FUZZ_CHECK(valid == (*ns > 0));
    } else if (valid) {
        // Only a day count passes without parsing as a span.
        FUZZ_CHECK(text.ends_with('d'));
    }

    types::Duration d;
    auto decoded = codec::Decode(codec::Node::String(std::string(text)), d, codec::Format::JSON);
    FUZZ_CHECK(decoded.has_value() == ns.has_value());
    if (ns) FUZZ_CHECK(d.ns == *ns);
    return 0;
}
