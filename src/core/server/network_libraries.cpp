#include "core/server/network_libraries.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <mutex>

namespace listora {

void StartNetworkLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Before anything else starts OpenSSL: the first start decides whether it cleans up at exit.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

}  // namespace listora
