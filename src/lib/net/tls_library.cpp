// The engine list is deprecated API, still the only way to see what the configuration loaded.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "lib/net/tls_library.hpp"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/ssl.h>

namespace zelkora::net {

void PrepareTlsLibrary() {
    // The configuration first, exactly as the TLS library would load it itself.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    ENGINE* engine = ENGINE_get_first();
    if (engine) {
        ENGINE_free(engine);
        return;
    }
    // The digest table stays: certificate signature checks look digests up in it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ADD_ALL_CIPHERS, nullptr);
}

}  // namespace zelkora::net
