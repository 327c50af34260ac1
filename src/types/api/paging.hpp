#pragma once

// Paging: the part every list request embeds first, and the page of results.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"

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

template <class E>
struct Record<api::ListResponse<E>> {
    using T = api::ListResponse<E>;
    static constexpr auto fields = std::tuple{
        field("Items", &T::Items).json("items"),
        field("NextToken", &T::NextToken).json("next_token", OmitEmpty),
    };
};

}  // namespace zelkora::codec
