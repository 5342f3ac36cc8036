// The operator's key pair for the feed: corvo-sim makes one and tells a secret's public key.
#pragma once

#include <string>

namespace corvo::sim {

// Writes a fresh CURVE secret to a new file, readable by its owner alone, and answers its
// public key (what the library is built with, CORVO_CURVE_SERVER_PUBLIC). An existing file
// is never overwritten: throws std::runtime_error naming the path.
std::string makeKeyPairFile(const std::string& secretPath);

}  // namespace corvo::sim
