#pragma once

// A list read one item at a time: each item is decoded into one record, reused for every
// item, and handed on, so that a page of a hundred thousand records never holds more than one.
// As a field of a record it is read where a codec::Nullable<std::vector<U>> would be, with the
// same outcome and the same failure texts (null or a missing key: absent; an item that does
// not decode: its index in the path); it is never written.
//
//   struct Scan { codec::Each<Job> Items; std::string NextToken; };   // its Record as the page's
//   Scan scan;
//   bool viaTree = false;
//   auto r = codec::ReadEachJSON(body, scan, &Scan::Items, &show, viaTree);  // null: only checked
//
// `ReadEachJSON` reads straight from the text and, where the straight reader refuses it, through
// the tree, which then gives the outcome and the failure; `viaTree` says which one decided, so
// that a second read of the same text takes the same way. The tree is built one item at a time
// too: the page's other members whole, then each item from its bytes in turn. A failure of
// `visit` ends the read and is returned as it is.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>

#include "lib/codec/codec.hpp"

namespace zelkora::codec {

template <class U>
struct Each {
    using Item = U;
    using Visit = std::function<errors::Err(const U&)>;

    const Visit* visit = nullptr;  // called with each item; null: items are decoded only
    size_t count = 0;              // items read
    bool present = false;          // false for null or a missing key
    errors::Err failure;           // the first failure of `visit`
    U item{};                      // the record every item is decoded into

    // Starts the next item from a fresh record.
    U& next() {
        item = U{};
        return item;
    }
    // Hands the item just read on; false once `visit` failed.
    bool hand() {
        ++count;
        if (visit == nullptr || !*visit) return true;
        failure = (*visit)(item);
        return failure == nullptr;
    }
};

template <class U>
struct Codec<Each<U>> {
    static bool Read(detail::JSONReader& r, Each<U>& out, const DecodeOptions& o) {
        out.count = 0;
        switch (r.Peek()) {
            case detail::JSONReader::Next::Null:
                out.present = false;
                return r.Null();
            case detail::JSONReader::Next::Array: {
                out.present = true;
                // Items that nobody is given are only checked.
                DecodeOptions items = o;
                items.check_only = o.check_only || out.visit == nullptr;
                return r.Array(
                    [&] { return detail::ReadWith<Codec<U>>(r, out.next(), items) && out.hand(); });
            }
            default:
                return false;
        }
    }
    static errors::Result<void> Decode(const Node& n, Each<U>& out, Format f,
                                       const DecodeOptions& o) {
        out.count = 0;
        if (n.is_null()) {
            out.present = false;
            return {};
        }
        if (n.kind != Node::Kind::Array) return errors::Fail(detail::Mismatch(n, "list", f));
        out.present = true;
        // Items left unbuilt in a tree read from `o.source` are built from their bytes.
        if (f == Format::JSON && n.items.empty() && n.span_end > n.span_begin &&
            n.span_end <= o.source.size()) {
            return DecodeBytes(o.source.substr(n.span_begin, n.span_end - n.span_begin), out, o);
        }
        for (size_t i = 0; i < n.items.size(); ++i) {
            auto r = Codec<U>::Decode(n.items[i], out.next(), f, o);
            if (!r) return errors::Fail(detail::AtIndex(r.error(), i, n.items[i], f));
            if (!out.hand()) return errors::Fail(out.failure);
        }
        return {};
    }
    // The items of `array`, JSON that the tree reader accepted, each built, decoded and handed
    // on before the next one is built.
    static errors::Result<void> DecodeBytes(std::string_view array, Each<U>& out,
                                            const DecodeOptions& o) {
        detail::JSONReader r(array, o.max_depth);
        DecodeOptions items = o;
        items.source = array;
        errors::Err failure;
        size_t i = 0;
        Node item;
        const bool read = r.Array([&] {
            item = Node();
            if (!r.Element(item, o.stop)) return false;
            auto d = Codec<U>::Decode(item, out.next(), Format::JSON, items);
            if (!d) {
                failure = detail::AtIndex(d.error(), i, item, Format::JSON);
                return false;
            }
            ++i;
            if (!out.hand()) failure = out.failure;
            return failure == nullptr;
        });
        if (failure) return errors::Fail(failure);
        if (!read)
            return errors::Fail(r.Stopped() ? detail::StoppedError()
                                            : errors::Plain("json: invalid JSON"));
        return {};
    }
    static bool IsEmpty(const Each<U>& v) { return v.count == 0; }
};

namespace detail {

template <class U>
struct RawShape<Each<U>> : ContainerShape<U, true> {};

// The tree of the JSON text `text` as ParseJSON builds it, with its failures, except that an
// array or object under the top-level key `key` (matched in any case with `any_case`) is left
// unbuilt: a node of its kind, empty, with its span.
errors::Result<Node> ParseJSONLeavingOut(std::string_view text, std::string_view key, bool any_case,
                                         int max_depth, const std::atomic<bool>* stop);

// The JSON key of the field `items` of T, or null when it is not one of T's own fields.
template <class T, class U>
const char* ItemsKey(Each<U> T::*items) {
    const char* key = nullptr;
    std::apply(
        [&](const auto&... f) {
            auto match = [&](const auto& field) {
                if constexpr (std::is_same_v<decltype(field.member), Each<U> T::*>) {
                    if (field.member == items && field.json_omit != OmitSkip)
                        key = field.json_key ? field.json_key : field.name;
                }
            };
            (match(f), ...);
        },
        Record<T>::fields);
    return key;
}

// Decodes `text` into `out` through the tree, its list `items` built one item at a time.
template <class T, class U>
errors::Result<void> DecodeEachTree(std::string_view text, T& out, Each<U> T::*items,
                                    const DecodeOptions& opts) {
    const char* key = ItemsKey(items);
    // Spans hold 32-bit offsets; a key that another field shares in any case would find the
    // unbuilt node.
    if (key == nullptr || text.size() > UINT32_MAX ||
        (opts.case_insensitive_keys && !kKeyTable<T>.distinct)) {
        return DecodeJSONTree(text, out, opts);
    }
    auto depth = TreeDepth<T>(text, opts);
    if (!depth) return errors::Fail(depth.error());
    auto tree = ParseJSONLeavingOut(text, key, opts.case_insensitive_keys, *depth, opts.stop);
    if (!tree) return errors::Fail(tree.error());
    DecodeOptions fromText = opts;
    fromText.source = text;
    fromText.max_depth = *depth;  // the items are built with the same room
    auto r = Codec<T>::Decode(*tree, out, Format::JSON, fromText);
    if (Stopped(opts)) return errors::Fail(StoppedError());
    return r;
}

}  // namespace detail

// Decodes the JSON text `text` into `out`, whose list `items` hands its items to `visit` (see the
// top of this file). `out` starts afresh for each way of reading, so that a straight read that
// was refused leaves nothing behind.
template <class T, class U>
errors::Result<void> ReadEachJSON(std::string_view text, T& out, Each<U> T::*items,
                                  const typename Each<U>::Visit* visit, bool& viaTree,
                                  const DecodeOptions& opts = {}) {
    if (!viaTree) {
        out = T{};
        (out.*items).visit = visit;
        detail::JSONReader r(text, opts.max_depth);
        if (detail::ReadWith<Codec<T>>(r, out, opts) && r.End()) return {};
        if ((out.*items).failure) return errors::Fail((out.*items).failure);
        viaTree = true;
    }
    out = T{};
    (out.*items).visit = visit;
    auto r = detail::DecodeEachTree(text, out, items, opts);
    // The visitor's own failure as it is, not placed at the item it was given.
    if ((out.*items).failure) return errors::Fail((out.*items).failure);
    return r;
}

}  // namespace zelkora::codec
