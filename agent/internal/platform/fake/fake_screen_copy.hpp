// A screen copy for tests: copies from the shared FakeScreenPixels (black outside), or fails
// naming the call the test chose. The cursor is never drawn; each call is recorded.
//
// Thread safety: none; one capture thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/internal/platform/failed_call.hpp"
#include "agent/internal/platform/fake/fake_screen_pixels.hpp"
#include "agent/internal/platform/screen_copy.hpp"

namespace vls::platform {

class FakeScreenCopy final : public ScreenCopy {
 public:
  explicit FakeScreenCopy(std::shared_ptr<FakeScreenPixels> screen) : screen_(std::move(screen)) {}

  struct Call {
    WinRect area;
    bool draw_cursor = false;
  };
  std::vector<Call> calls;
  std::string failing_call;  // not empty: every copy fails naming it

  base::Error Copy(const WinRect& area, bool draw_cursor, std::span<std::uint8_t> image) override {
    calls.push_back({area, draw_cursor});
    if (!failing_call.empty()) return NewFailedCall(failing_call);
    screen_->CopyTo(area, image);
    return {};
  }

 private:
  std::shared_ptr<FakeScreenPixels> screen_;
};

}  // namespace vls::platform
