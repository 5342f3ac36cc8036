/*
 * Creates a fresh CURVE key pair with libzmq, writes only its secret to a file that must not exist
 * yet, and answers the public key.
 */
#include "sim/curve_key_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zmq.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace corvo::sim {

std::string makeKeyPairFile(const std::string& secretPath) {
    char publicKey[41] = {};
    char secretKey[41] = {};
    if (zmq_curve_keypair(publicKey, secretKey) != 0) {
        throw std::runtime_error(std::string("no key pair made: ") + zmq_strerror(zmq_errno()));
    }
    // O_EXCL makes an existing path fail instead of being overwritten.
    int const file = ::open(secretPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) {
        throw std::runtime_error("cannot create " + secretPath + ": " + std::strerror(errno));
    }
    std::string const line = std::string(secretKey, 40) + "\n";
    bool const written =
        ::write(file, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::fsync(file) == 0;
    // errno is saved before close, because close may change it.
    int const writeError = errno;
    ::close(file);
    if (!written) {
        ::unlink(secretPath.c_str());
        throw std::runtime_error("cannot write " + secretPath + ": " + std::strerror(writeError));
    }
    return publicKey;
}

}  // namespace corvo::sim
