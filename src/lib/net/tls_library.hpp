#pragma once

namespace zelkora::net {

// Readies OpenSSL for client handshakes before its first use in the process: the system's
// configuration is loaded as always, but the legacy cipher-name table is left out unless that
// configuration loaded an engine (engine ciphers are found through it). TLS itself fetches
// its ciphers from the providers; the table costs a tenth of an https request's set-up. Has
// no effect once anything else has set OpenSSL up. Safe to call more than once.
void PrepareTlsLibrary();

}  // namespace zelkora::net
