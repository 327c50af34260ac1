/*
 * Fills in paging defaults for a list request and checks its limit and order, reporting both
 * failures together.
 */
#include "types/api/paging.hpp"

#include <fmt/format.h>

#include "lib/validate/validate.hpp"

namespace zelkora::api {

void ListRequest::Normalize() {
    if (Limit == 0) Limit = DefaultLimit;
    if (Order.empty()) Order = OrderDesc;
}

Err ListRequest::Validate() const {
    using validate::detail::FormattedFailure;
    Err limit, order;
    if (Limit < 1 || Limit > MaxLimit) {
        limit = FormattedFailure(fmt::format("limit must be between 1 and {}", MaxLimit));
    }
    // An empty order passes, so validation need not follow Normalize; the limit does need it,
    // since 0 fails.
    if (!Order.empty() && Order != OrderAsc && Order != OrderDesc) {
        order = FormattedFailure(fmt::format("order must be '{}' or '{}'", OrderAsc, OrderDesc));
    }
    return validate::Join({limit, order});
}

}  // namespace zelkora::api
