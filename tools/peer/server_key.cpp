/*
 * Finds the CURVE secret that matches the public key the library was built with. For the
 * development public key that is the development secret; otherwise it is a file named by
 * CORVO_CURVE_SECRET_FILE, whose contents are checked by deriving a public key through libzmq.
 */
#include "peer/server_key.h"

#include <zmq.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "corvo/build_constants.h"

namespace corvo::testing {

bool buildUsesDevelopmentKey() {
    return std::string_view(build::kCurveServerPublic) == kDevelopmentCurvePublic;
}

std::string buildServerSecret() {
    if (buildUsesDevelopmentKey()) {
        return kDevelopmentCurveSecret;
    }
    const char* const file = std::getenv("CORVO_CURVE_SECRET_FILE");
    if (file == nullptr || *file == '\0') {
        throw std::runtime_error(
            "the library was built with a deployment's server key: set CORVO_CURVE_SECRET_FILE "
            "to a file holding the server's CURVE secret");
    }
    return readCurveSecretFile(file);
}

std::string readCurveSecretFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty file also fails here, because streaming an empty buffer into text sets its failbit.
    if (!in || !(text << in.rdbuf())) {
        throw std::runtime_error("cannot read the CURVE secret file " + path);
    }
    std::string secret = text.str();
    constexpr char kSpace[] = " \t\r\n";
    // For content that is all white space, both erases leave the string empty, and curvePublicKey
    // then rejects it.
    secret.erase(0, secret.find_first_not_of(kSpace));
    secret.erase(secret.find_last_not_of(kSpace) + 1);
    try {
        curvePublicKey(secret);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error(path + " holds no CURVE secret key (40 Z85 characters)");
    }
    return secret;
}

std::string curvePublicKey(const std::string& secretZ85) {
    char publicKey[41] = {};
    // The length is checked first, so zmq_curve_public only sees 40 characters. The 41-byte buffer
    // holds the 40-character public key and its terminating zero.
    if (secretZ85.size() != 40 || zmq_curve_public(publicKey, secretZ85.c_str()) != 0) {
        throw std::invalid_argument("a CURVE secret key is 40 Z85 characters");
    }
    return publicKey;
}

}  // namespace corvo::testing
