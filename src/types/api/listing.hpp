#pragma once

// The items of one list answer, handed on one at a time. A listing is checked whole when it
// arrives (every item decodes, into one record reused for each, none kept) and keeps the answer's
// bytes; showing it reads them again, item by item, the same way. So a page of a hundred
// thousand records costs its bytes and one record, and a body that does not decode is known
// before anything is shown.
//
// `H` is the answer's record with its list as a codec::Each field (`Items` unless named);
// its other fields (a continuation token) are read by the check and kept. A listing can also
// hold items built in code (test doubles), shown the same way.

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/codec/each.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::api {

template <class H, auto Items = &H::Items>
class Listing {
public:
    using Item = typename std::remove_cvref_t<decltype(std::declval<H&>().*Items)>::Item;
    using Visit = std::function<errors::Err(const Item&)>;

    // No items.
    Listing() = default;
    // Items built in code, with the answer's other fields in `head`.
    explicit Listing(std::vector<Item> items, H head = {})
        : head_(std::move(head)), held_(std::move(items)), holds_(true) {
        (head_.*Items).count = held_.size();
        (head_.*Items).present = true;
    }

    // Checks `body`: the answer's fields are read and every item is decoded, one at a time.
    // The failure is the decoder's, exactly as decoding the answer whole would give it. The
    // bytes are not kept: give the same bytes to `Keep` afterwards.
    static errors::Result<Listing> Check(std::string_view body) {
        Listing l;
        auto r = codec::ReadEachJSON(body, l.head_, Items, nullptr, l.viaTree_);
        if (!r) return errors::Fail(r.error());
        (l.head_.*Items).item = Item{};
        return l;
    }
    // Keeps the bytes that `Check` accepted, to be read again by ForEach.
    void Keep(std::string body) { body_ = std::move(body); }
    // Check and Keep in one.
    static errors::Result<Listing> Read(std::string body) {
        auto l = Check(body);
        if (l) l->Keep(std::move(body));
        return l;
    }

    size_t size() const { return (head_.*Items).count; }
    bool empty() const { return size() == 0; }
    // The answer's other fields.
    const H& head() const { return head_; }

    // Calls `visit` with each item in order; its first failure ends the walk and is returned.
    errors::Err ForEach(const Visit& visit) const {
        if (holds_) {
            for (const Item& item : held_) {
                if (errors::Err err = visit(item)) return err;
            }
            return nullptr;
        }
        if (body_.empty()) return nullptr;
        H scan;
        bool viaTree = viaTree_;
        auto r = codec::ReadEachJSON(std::string_view(body_), scan, Items, &visit, viaTree);
        return r ? nullptr : r.error();
    }

private:
    H head_{};
    std::string body_;
    bool viaTree_ = false;  // the straight reader refused the body: it is read through the tree
    std::vector<Item> held_;
    bool holds_ = false;
};

}  // namespace zelkora::api
