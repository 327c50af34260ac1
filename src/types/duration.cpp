#include "types/duration.hpp"

#include "lib/text/duration.hpp"

namespace zelkora::types {

std::string Duration::String() const {
    return text::FormatDuration(ns);
}

}  // namespace zelkora::types

namespace zelkora::codec {

Node Codec<types::Duration>::Encode(const types::Duration& d, Format) {
    return Node::String(d.String());
}

errors::Result<void> Codec<types::Duration>::Decode(const Node& node, types::Duration& out,
                                                    Format format, const DecodeOptions& opts) {
    // The text coder gives the readers' own errors for a value that is not text.
    std::string text;
    if (auto r = Codec<std::string>::Decode(node, text, format, opts); !r) return r;
    auto ns = text::ParseDuration(text);
    if (!ns) return Fail(ns.error());
    out.ns = *ns;
    return {};
}

}  // namespace zelkora::codec
