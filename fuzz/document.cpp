// Documents of any shape, as `config get` and the raw fields of records hold them: the JSON
// reader and the YAML reader into `Node`, and the writers. The first byte chooses the reader.
// Property: what a writer produces (compact JSON, indented JSON, YAML) from a JSON document, or
// from a YAML one in UTF-8, reads back as a document that writes the same JSON text; the JSON
// reader's failure texts are UTF-8.

#include <cmath>
#include <string>

#include "fuzz/fuzz.hpp"
#include "lib/codec/codec.hpp"
#include "lib/text/strings.hpp"

namespace {

using namespace zelkora;
using codec::Node;

enum class Syntax { JSON, YAML };

Result<Node> Parse(Syntax syntax, std::string_view text) {
    return syntax == Syntax::JSON ? codec::ParseJSON(text) : codec::ParseYAML(text);
}

// The document as compared: negative zero as zero (it is written "-0", which reads back as
// the integer 0) and, for YAML, every object marked as a map, so that it is written in key
// order (the YAML reader gives maps, the JSON reader objects in their own order).
Node Canonical(Node n, bool maps) {
    if (maps && n.kind == Node::Kind::Object) n.sorted = true;
    if (n.kind == Node::Kind::Float && n.f == 0 && std::signbit(n.f)) n.f = 0;
    for (auto& item : n.items) item = Canonical(std::move(item), maps);
    for (auto& member : n.members) member.second = Canonical(std::move(member.second), maps);
    return n;
}

// The written text reads back as a document that writes the same JSON text.
void CheckReadsBack(const Result<std::string>& written, Syntax syntax, const Node& doc) {
    FUZZ_CHECK(written.has_value());
    auto back = Parse(syntax, *written);
    FUZZ_CHECK(back.has_value());
    auto want = codec::WriteJSON(Canonical(doc, syntax == Syntax::YAML));
    auto got = codec::WriteJSON(Canonical(*back, syntax == Syntax::YAML));
    // A number JSON cannot hold (7777E77777 read from YAML) is refused alike.
    FUZZ_CHECK(want.has_value() == got.has_value());
    // Compared as written: a number may come back as another kind of number with the same text.
    if (want) FUZZ_CHECK_SAME(*got, *want);
}

bool IsUTF8(std::string_view text) {
    return text::EscapeInvalidUTF8(text) == text;
}

void CheckJSON(const Node& doc) {
    CheckReadsBack(codec::WriteJSON(doc), Syntax::JSON, doc);
    CheckReadsBack(codec::IndentJSON(doc, 2), Syntax::JSON, doc);
    FUZZ_CHECK(codec::WriteJSONNumberText(doc).has_value());
    (void)codec::DefaultText(doc);
}

void CheckYAML(const Node& doc) {
    CheckReadsBack(codec::WriteYAML(doc), Syntax::YAML, doc);
}

bool BeyondDoubles(const Node& n) {
    if (n.kind == Node::Kind::Float && std::isinf(n.f)) return true;
    for (const auto& item : n.items) {
        if (BeyondDoubles(item)) return true;
    }
    for (const auto& member : n.members) {
        if (BeyondDoubles(member.second)) return true;
    }
    return false;
}

// A JSON number beyond the double range (1e400) is read; only the number-text writer writes it,
// and what it writes reads back as the same text.
void CheckNumberText(const Node& doc) {
    FUZZ_CHECK(!codec::WriteJSON(doc).has_value());
    auto written = codec::WriteJSONNumberText(doc);
    FUZZ_CHECK(written.has_value());
    auto back = codec::ParseJSON(*written);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK_SAME(*codec::WriteJSONNumberText(*back), *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::Text(data + 1, size - 1);
    if (data[0] & 1) {
        // Bytes that are not UTF-8 would be written as U+FFFD and not read back the same.
        if (!IsUTF8(text)) {
            (void)codec::ParseYAML(text);
            return 0;
        }
        if (auto doc = codec::ParseYAML(text)) {
            CheckYAML(*doc);
            (void)codec::WriteJSON(*doc);
        }
    } else if (auto doc = codec::ParseJSON(text)) {
        // Whatever the JSON reader reads is UTF-8, as read from any bytes: it reads back.
        if (BeyondDoubles(*doc)) {
            CheckNumberText(*doc);
            return 0;
        }
        CheckJSON(*doc);
        CheckYAML(*doc);
    } else {
        // A failure text quotes the input with its bytes that are not UTF-8 escaped.
        FUZZ_CHECK(IsUTF8(errors::Text(doc.error())));
    }
    return 0;
}
