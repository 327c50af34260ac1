#pragma once

// Endpoint normalisation: the text a user typed for the orchestrator (a host name, host and
// port, an IP address or a full URL) becomes the full base URL of the REST client.
//
// URLs are parsed by a small parser of our own that keeps the text as written: the host keeps
// its case, query and fragment are not re-escaped and no "/" is added. The normalised form
// escapes what cannot stand in a path as it is (a blank, UTF-8 bytes, '"', "{"...).

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace zelkora::client {

// The orchestrator's port, used when an endpoint names none.
inline constexpr std::string_view DefaultPort = "9010";

// A URL split into its parts, each as written. An IPv6 host is held with its brackets.
struct URL {
    std::string Scheme;  // lower-cased
    std::string Opaque;  // the part after "scheme:" when no "/" follows it
    bool HasUser = false;
    std::string User;  // user information before "@", as written
    std::string Host;  // host name or address, without the port
    bool HasPort = false;
    std::string Port;  // digits; empty after a bare ":"
    std::string Path;
    bool HasQuery = false;
    std::string RawQuery;
    bool HasFragment = false;
    std::string Fragment;

    // Host and port as they appear in the URL ("host:port", or "host" without a port).
    std::string HostPort() const;
    // The URL as text: scheme "://" user "@" host ":" port, path, "?" query, "#" fragment.
    std::string String() const;
};

// Parses a URL reference. The error's text names the input and the reason, for example
// `parse "http://h:x": invalid port ":x" after host`.
Result<URL> ParseURL(std::string_view text);

// The full URL for an endpoint: a scheme is added when there is none (http for loopback and
// ".local" names, https otherwise), a bare IPv6 address is put in brackets and port 9010 is
// added when no port is given. Fails with a coded error of component "HTTP".
Result<std::string> NormalizeEndpoint(std::string_view endpoint);

// "http" or "https" for an endpoint without a scheme.
std::string inferScheme(std::string_view text);

}  // namespace zelkora::client
