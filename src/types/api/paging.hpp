#pragma once

// Paging: the part every list request embeds first, and the page of results.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"
#include "types/api/listing.hpp"

namespace zelkora::api {

inline constexpr int64_t DefaultLimit = 50;
inline constexpr int64_t MaxLimit = 1000;
inline constexpr const char* OrderAsc = "asc";
inline constexpr const char* OrderDesc = "desc";

struct ListRequest {
    int64_t Limit = 0;
    std::string NextToken;
    std::string OrderBy;
    std::string Order;  // "asc" or "desc"

    // A limit of 0 becomes 50, an empty order "desc".
    void Normalize();
    // The limit within 1..1000 and the order empty, asc or desc; both failures joined.
    Err Validate() const;

    friend bool operator==(const ListRequest&, const ListRequest&) = default;
};

// One page of results.
template <class T>
struct ListResponse {
    codec::Nullable<std::vector<T>> Items;
    std::string NextToken;  // empty on the last page

    size_t Count() const { return Items.size(); }
    bool HasMore() const { return !NextToken.empty(); }

    friend bool operator==(const ListResponse&, const ListResponse&) = default;
};

// One page of results as it is read for showing: its items one at a time.
template <class T>
struct PageScan {
    codec::Each<T> Items;
    std::string NextToken;  // empty on the last page
};

// A page of results, checked and shown one item at a time.
template <class T>
using PageListing = Listing<PageScan<T>>;

// The page built in code, its items held.
template <class T>
PageListing<T> HeldPage(ListResponse<T> page) {
    PageScan<T> head;
    head.NextToken = std::move(page.NextToken);
    return PageListing<T>(std::move(page.Items.value), std::move(head));
}

}  // namespace zelkora::api

namespace zelkora::codec {

template <>
struct Record<api::ListRequest> {
    using T = api::ListRequest;
    static constexpr auto fields = std::tuple{
        field("Limit", &T::Limit).json("limit", OmitEmpty).query("limit"),
        field("NextToken", &T::NextToken).json("next_token", OmitEmpty).query("next_token"),
        field("OrderBy", &T::OrderBy).json("order_by", OmitEmpty).query("order_by"),
        field("Order", &T::Order).json("order", OmitEmpty).query("order"),
    };
};

// The fields of a page, whole or read one item at a time: the same keys.
template <class T>
struct PageRecord {
    static constexpr auto fields = std::tuple{
        field("Items", &T::Items).json("items"),
        field("NextToken", &T::NextToken).json("next_token", OmitEmpty),
    };
};
template <class E>
struct Record<api::ListResponse<E>> : PageRecord<api::ListResponse<E>> {};
template <class E>
struct Record<api::PageScan<E>> : PageRecord<api::PageScan<E>> {};

}  // namespace zelkora::codec
