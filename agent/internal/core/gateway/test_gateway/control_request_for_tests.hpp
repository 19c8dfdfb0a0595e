// One request to the test gateway's control endpoint (test_gateway_for_tests.hpp), compiled once
// in the library `vls_test_gateway_control`: Beast's HTTP client is costly to compile, and every
// end-to-end test file includes the test gateway's driver.
#pragma once

#include <optional>
#include <string>

namespace vls::core::testing {

enum class ControlMethod { kGet, kPost };

// `method` `target` with `body` (sent as JSON when it is not empty) to 127.0.0.1:`port`, on a
// connection of its own; the body of a 200 answer, nullopt for any other answer or when the
// exchange failed.
std::optional<std::string> ControlRequest(int port, ControlMethod method, const std::string& target,
                                          const std::string& body);

}  // namespace vls::core::testing
