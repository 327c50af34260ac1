/*
 * Turns an error about a refused connection into a hinted copy that names the host; the detail
 * helper reads one entry of a coded error's details.
 */
#include "cli/cmd/utils/connection.hpp"

#include <string>

namespace zelkora::utils {

namespace {

// A missing key gives empty text, which never equals "connection_refused".
std::string detail(const errors::Error& e, const std::string& key) {
    auto it = e.details.find(key);
    return it == e.details.end() ? std::string() : it->second;
}

}  // namespace

Err WithConnectionHint(Err err) {
    auto coded = errors::FindCoded(err);
    if (!coded || detail(*coded, "network_error") != "connection_refused") return err;

    std::string host = detail(*coded, "host");
    std::string where = host.empty() ? std::string("the configured endpoint") : host;
    // The hint goes on a copy, so the caller's error keeps its own hint.
    return coded->Copy()->WithHintf(
        "No orchestrator is reachable at {}. Ensure one is running, or target a different "
        "endpoint with --endpoint, or save one to a profile with 'zelkora-cli profile save'.",
        where);
}

}  // namespace zelkora::utils
