// Answers of the orchestrator as the client decodes them: the first byte chooses the kind (a
// job list page, decoded whole and as a listing read item by item, a status report, or an error
// body with a failed status, which goes through the failure translation and the fatal-error
// report), the rest is the body. Properties: a decoded record writes as JSON, and that reads back
// as a record that writes the same text; a listing accepts exactly the pages that decode whole,
// with the same failure text, and shows the same items; a failed request always becomes a coded
// error with a code, a component and the request's URL and method.

#include <string>
#include <vector>

#include "client/client.hpp"
#include "fuzz/fuzz.hpp"
#include "lib/codec/codec.hpp"
#include "lib/http/http.hpp"
#include "lib/outstream/outstream.hpp"
#include "shared/cli/clifatal/fatal.hpp"

namespace {

using namespace zelkora;

template <class T>
void DecodeRecord(std::string_view body) {
    auto decoded = codec::FromJSON<T>(body);
    if (!decoded) {
        FUZZ_CHECK(!errors::Text(decoded.error()).empty());
        return;
    }
    auto json = codec::ToJSON(*decoded);
    FUZZ_CHECK(json.has_value());
    auto back = codec::FromJSON<T>(*json);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK_SAME(*codec::ToJSON(*back), *json);
    FUZZ_CHECK(codec::ToYAML(*decoded).has_value());
}

// A listing checks and shows a page as decoding it whole does.
template <class T>
void ListingAgrees(std::string_view body) {
    auto whole = codec::FromJSON<client::Page<T>>(body);
    auto listing = api::PageListing<T>::Read(std::string(body));
    FUZZ_CHECK(whole.has_value() == listing.has_value());
    if (!whole) {
        FUZZ_CHECK_SAME(errors::Text(listing.error()), errors::Text(whole.error()));
        return;
    }
    FUZZ_CHECK(listing->size() == whole->Items.size());
    FUZZ_CHECK(listing->head().NextToken == whole->NextToken);
    std::vector<T> shown;
    Err err = listing->ForEach([&](const T& item) {
        shown.push_back(item);
        return Err();
    });
    FUZZ_CHECK(err == nullptr);
    FUZZ_CHECK_SAME(*codec::ToJSON(shown), *codec::ToJSON(whole->Items.value));
}

void TranslateFailure(int status, std::string_view body) {
    http::Response r;
    r.method = "GET";
    r.url = *net::Url::Parse("http://127.0.0.1:9010/api/v1/jobs");
    r.status = status;
    r.reason = std::string(http::StatusText(status));
    r.headers.Set("Content-Type", "application/json");
    r.body = std::string(body);

    errors::ErrorPtr err = http::TransformError(r);
    FUZZ_CHECK(err != nullptr);
    FUZZ_CHECK(!err->Code.empty());
    FUZZ_CHECK(!err->Component.empty());
    FUZZ_CHECK(err->details["url"] == "http://127.0.0.1:9010/api/v1/jobs");
    FUZZ_CHECK(err->details["method"] == "GET");
    FUZZ_CHECK(http::ErrorInterceptor(r) != nullptr);

    outstream::StringWriter report;
    clifatal::WriteReport(report, err);
    FUZZ_CHECK(!report.str().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view body = fuzz::Text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            DecodeRecord<client::Page<types::Job>>(body);
            ListingAgrees<types::Job>(body);
            break;
        case 1:
            DecodeRecord<types::StatusResponse>(body);
            break;
        default:
            // 400 to 599, and a few statuses outside the failures.
            TranslateFailure(data[0] < 0xf0 ? 400 + data[0] % 200 : data[0] - 0xf0 + 100, body);
            break;
    }
    return 0;
}
