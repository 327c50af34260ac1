#include "lib/codec/each.hpp"

#include "lib/codec/internal.hpp"

namespace zelkora::codec::detail {

errors::Result<Node> ParseJSONLeavingOut(std::string_view text, std::string_view key, bool any_case,
                                         int max_depth, const std::atomic<bool>* stop) {
    using Next = JSONReader::Next;
    JSONReader r(text, max_depth);
    // Passes over the container at hand, leaving in `out` a node of its kind and its span.
    auto leave = [&](Node& out, Next next) {
        const size_t begin = r.Offset();
        if (!r.Skip()) return false;
        out = next == Next::Array ? Node::Array() : Node::Object(false);
        out.span_begin = static_cast<uint32_t>(begin);
        out.span_end = static_cast<uint32_t>(r.Offset());
        return true;
    };
    Node root;
    bool read = false;
    const Next top = r.Peek();
    if (top == Next::Object) {
        root = Node::Object(false);
        const size_t begin = r.Offset();
        read = r.Object([&](std::string_view k) {
            const bool left = KeysEqual(k, key, any_case);
            Node& value = root.members.emplace_back(std::string(k), Node()).second;
            const Next next = r.Peek();
            if (left && (next == Next::Array || next == Next::Object)) return leave(value, next);
            return r.Element(value, stop);
        });
        read = read && r.End();
        if (read) {
            root.span_begin = static_cast<uint32_t>(begin);
            root.span_end = static_cast<uint32_t>(r.Offset());
            internal::DropDuplicateKeys(root);
        }
    } else if (top == Next::Array) {
        // Not the page's object: only its kind is looked at.
        read = leave(root, top) && r.End();
    } else {
        read = r.Document(root, stop);
    }
    if (read) return root;
    if (r.Stopped()) return errors::Fail(errors::Plain("read stopped"));
    // Refused: worded as the tree reader words it, without its tree.
    return errors::Fail(JSONFailure(text, max_depth, stop));
}

}  // namespace zelkora::codec::detail
