// One POST to a reference server on loopback, answering the status and body, for checks the
// library cannot show; the body is encrypted with the peers' own cipher.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <string>
#include <utility>

#include "corvo/build_constants.h"
#include "peer/wire_protocol.h"

namespace corvo::testing {

inline std::pair<int, std::string> post(int port, const std::string& target,
                                        const std::string& body) {
    namespace http = boost::beast::http;
    boost::asio::io_context context;
    boost::asio::ip::tcp::resolver resolver(context);
    boost::beast::tcp_stream stream(context);
    stream.connect(resolver.resolve("127.0.0.1", std::to_string(port)));
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.body() = body;
    request.prepare_payload();
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return {response.result_int(), response.body()};
}

inline std::string demoBlock(const std::string& key, const std::string& secret) {
    return peer::credentialBlock(key, secret, peer::dayKey());
}

inline std::string encrypt(const std::string& plaintext,
                           const peer::AesBlock& key = build::kAesKey) {
    return peer::encryptPayload(plaintext, key);
}

}  // namespace corvo::testing
