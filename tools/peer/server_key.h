// The streaming server's CURVE secret, held only on the operator's side of the wire: the
// reference server, the test peers and the benchmarks. The library holds the public key alone.
#pragma once

#include <string>

namespace corvo::testing {

// The development key pair, the build's default. Its secret is in this source tree for anyone
// to read: it serves development and tests, never a deployment.
inline constexpr char kDevelopmentCurveSecret[] = "sz/Y0K+RKH6MjuqkLJoW9Vt@wU:p-MtvV:7glz9g";
inline constexpr char kDevelopmentCurvePublic[] = "{H)<OB9^m%9tkm^>Ty8Xo@gT2<2wAj8jWSA-vky7";

// Whether the library was built with the development key pair's public key.
bool buildUsesDevelopmentKey();

// The secret whose public key the library was built with: the development secret, or for a
// deployment's build the secret in the file that CORVO_CURVE_SECRET_FILE names. Throws
// std::runtime_error saying what to set when there is none.
std::string buildServerSecret();

// The secret a file holds: 40 Z85 characters, with white space around them ignored. Throws
// std::runtime_error naming the file when it cannot be read or holds no key.
std::string readCurveSecretFile(const std::string& path);

// The public key of a Z85 secret; throws std::invalid_argument for anything but a key.
std::string curvePublicKey(const std::string& secretZ85);

}  // namespace corvo::testing
