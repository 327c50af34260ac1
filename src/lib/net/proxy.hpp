#pragma once

// The one proxy decision of every connection kind (REST, event streams, WebSocket).

#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/net/url.hpp"

namespace zelkora::net {

// The proxy variables of the environment; the upper-case name wins when both are set.
struct ProxyEnv {
    std::string http_proxy;   // HTTP_PROXY, http_proxy: for http and ws
    std::string https_proxy;  // HTTPS_PROXY, https_proxy: for https and wss
    std::string no_proxy;     // NO_PROXY, no_proxy
};
ProxyEnv ProxyEnvFromProcess();

// The proxy for a connection to `target`, or nothing for a direct one. Loopback hosts
// ("localhost", 127.0.0.0/8, ::1) are never proxied. NO_PROXY holds comma-separated entries:
// "*" (no proxy at all), an IP address or CIDR block, or a domain that matches itself and
// its subdomains (".example.com" and "*.example.com" only subdomains), each with an optional
// ":port". A proxy value without a scheme is read as "http://value". Only http proxies are
// supported; any other scheme fails.
Result<std::optional<Url>> ProxyFor(const Url& target, const ProxyEnv& env);

}  // namespace zelkora::net
