/*
 * Makes one blocking HTTP/1.1 exchange with Boost.Beast: connect, write the request, read the
 * whole response. Failures that Asio or Beast throw on the way end in the same nullopt as a
 * refused request, so a caller cannot tell them apart.
 */
#include "agent/internal/core/gateway/test_gateway/control_request_for_tests.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <utility>

namespace vls::core::testing {

std::optional<std::string> ControlRequest(int port, ControlMethod method, const std::string& target,
                                          const std::string& body) {
  namespace http = boost::beast::http;
  try {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    http::request<http::string_body> request(
        method == ControlMethod::kPost ? http::verb::post : http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = body;
    // Sets Content-Length from the body, so it has to follow the assignment of the body and
    // precede the write.
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    // Other success codes count as failures too: a 204 gives nullopt, while a 200 without a body
    // gives an empty string.
    if (response.result_int() != 200) return std::nullopt;
    return std::move(response.body());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vls::core::testing
