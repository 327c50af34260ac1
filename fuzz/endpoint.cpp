// Endpoints and URLs: endpoint normalisation (with the endpoint's own URL parser), the
// transport's URL parser with reference resolution, and the URL checks of profiles. The input
// is one line of text; a second line, when there is one, is a reference resolved against the
// first. Properties: a normalised endpoint normalises to itself; each parser reads its own text
// form back to the same text.

#include <string>

#include "client/endpoint.hpp"
#include "fuzz/fuzz.hpp"
#include "lib/net/url.hpp"
#include "lib/validate/validate.hpp"

namespace {

using namespace zelkora;

void CheckTransportURL(const net::Url& u) {
    std::string text = u.String();
    auto back = net::Url::Parse(text);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->String() == text);
    (void)u.Hostname();
    (void)u.PortOrDefault();
    (void)u.Username();
    (void)u.Password();
    (void)u.RequestURI();
    (void)u.JoinSegments({"a/b", "..", ""});
}

bool StartsWithScheme(std::string_view url) {
    size_t sep = url.find("://");
    if (sep == 0 || sep == std::string_view::npos) return false;
    for (size_t i = 0; i < sep; ++i) {
        char c = url[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::Text(data, size);
    size_t nl = input.find('\n');
    std::string_view text = input.substr(0, nl);

    if (auto normalized = client::NormalizeEndpoint(text)) {
        // Text holding "://" past its start ("//h://x") keeps having no scheme, and gains one
        // when normalised again; an endpoint with a scheme normalises to itself.
        if (StartsWithScheme(*normalized)) {
            auto again = client::NormalizeEndpoint(*normalized);
            FUZZ_CHECK(again && *again == *normalized);
        }
        // Host names the transport refuses (">1") are refused there, with a coded error.
        if (auto base = net::Url::Parse(*normalized)) CheckTransportURL(*base);
    }

    if (auto u = client::ParseURL(text)) {
        std::string written = u->String();
        auto back = client::ParseURL(written);
        FUZZ_CHECK(back && back->String() == written);
        (void)u->HostPort();
    }

    auto base = net::Url::Parse(text);
    if (base) CheckTransportURL(*base);
    if (base && nl != std::string_view::npos) {
        if (auto resolved = base->Resolve(input.substr(nl + 1))) CheckTransportURL(*resolved);
    }

    (void)validate::IsValidURL(text, "invalid URL");
    (void)validate::IsValidHTTPURL(text, "invalid URL");
    return 0;
}
