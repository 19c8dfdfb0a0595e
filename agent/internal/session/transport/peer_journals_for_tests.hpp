// The JSON-lines journals of the session peers (tests/peers/relay, tests/peers/viewer) read
// back by the tests: one object per line, each with its "event". Header-only.
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vls::session::testing {

// Every event of a journal so far, oldest first (a line being written is left out).
inline std::vector<boost::json::object> ReadJournal(const std::filesystem::path& file) {
  std::vector<boost::json::object> events;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(line, ec);
    if (!ec && v.is_object()) events.push_back(v.as_object());
  }
  return events;
}

// The events named `name`, in their order.
inline std::vector<boost::json::object> EventsOf(const std::vector<boost::json::object>& all,
                                                 std::string_view name) {
  std::vector<boost::json::object> out;
  for (const auto& e : all) {
    const boost::json::value* event = e.if_contains("event");
    if (event && event->is_string() && event->as_string() == name) out.push_back(e);
  }
  return out;
}

}  // namespace vls::session::testing
