// The record shared by FakeUserInterface and FakeGdi: every call of either, in the order made,
// one readable text each, and the failures a test injects by function name.
//
//   auto gdi = FakeGdi();
//   auto ui = FakeUserInterface(gdi);
//   gdi.Log().FailOn("CreateWindowEx", kErrorDeviceNotAvailable);
//   ... code under test ...
//   EXPECT_THAT(gdi.Log().Calls(), Contains("InvalidateRect 7 (9,19,31,41) erase=0"));
//
// A call's text is its function name, then its arguments separated by spaces: handles as
// decimal numbers (0 for none), rectangles as (left,top,right,bottom), colours as 0xBBGGRR
// (COLORREF), texts in double quotes, flags in hexadecimal. Injected failures are recorded too.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

// The argument texts of the record.
template <typename Handle>
std::string HandleText(Handle h) {
  return std::to_string(static_cast<std::uintptr_t>(h));
}
std::string RectText(const WinRect& r);          // (left,top,right,bottom)
std::string ColourText(std::uint32_t colorref);  // 0xBBGGRR
std::string HexText(std::uint32_t flags);        // 0x...
std::string QuotedText(std::string_view text);   // "text"

class FakeUiLog {
 public:
  void Record(std::string call);
  std::vector<std::string> Calls() const;
  // The calls of one function, in order.
  std::vector<std::string> CallsOf(std::string_view name) const;
  int Count(std::string_view name) const;
  void ClearCalls();
  // Called with each call's text once it is recorded, on the calling thread and without the
  // log's lock: a test looks there at what else holds at that very moment. Empty: none.
  void OnRecord(std::function<void(const std::string& call)> watcher);

  // From now on every call of the function `name` fails: with `code` as its Windows error where
  // the call reports one, else as the call fails (no handle, false, 0).
  void FailOn(std::string_view name, std::uint32_t code = 0);
  void ClearFailures();
  // The code injected for `name`, if any.
  std::optional<std::uint32_t> FailureOf(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, std::uint32_t, std::less<>> failures_;
  std::function<void(const std::string&)> watcher_;
};

}  // namespace vls::platform
