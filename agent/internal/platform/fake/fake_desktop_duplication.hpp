// Desktop duplication for tests, over the shared FakeScreenPixels:
// - DuplicateOutput takes the next error of `creation_errors` when there is one; otherwise it
//   succeeds for an area listed in `outputs` and fails with ErrNoDuplicableOutput for others;
// - AcquireNextFrame takes the next error of `acquire_errors` when there is one; otherwise it
//   delivers a frame at the first call of a duplication and after each Damage (the time-out in
//   between), and a frame with a last-present time of 0 after PointerMoved alone;
// - CopyFrame copies the area from the screen; ReleaseFrame ends the frame.
// Counts let tests see what was made and asked. The fake outlives its duplications.
//
// Thread safety: none; one capture thread at a time.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "agent/internal/platform/desktop_duplication.hpp"
#include "agent/internal/platform/fake/fake_screen_pixels.hpp"

namespace vls::platform {

class FakeDesktopDuplication final : public DesktopDuplication {
 public:
  explicit FakeDesktopDuplication(std::shared_ptr<FakeScreenPixels> screen)
      : screen_(std::move(screen)) {}

  std::vector<WinRect> outputs;
  std::deque<base::Error> creation_errors;
  std::deque<base::Error> acquire_errors;
  int creations = 0;     // DuplicateOutput calls
  int live = 0;          // duplications not yet destroyed
  int acquisitions = 0;  // AcquireNextFrame calls
  int copies = 0;
  int unreleased = 0;  // frames acquired and not released

  // The screen changed: every live duplication has a new image.
  void Damage() { ++damage_serial_; }
  // Only the pointer moved: the next acquisition delivers a frame with no new image.
  void PointerMoved() { pointer_moved_ = true; }

  base::Result<std::unique_ptr<OutputDuplication>> DuplicateOutput(const WinRect& area) override {
    ++creations;
    if (!creation_errors.empty()) {
      base::Error err = creation_errors.front();
      creation_errors.pop_front();
      return base::Fail(err);
    }
    for (const WinRect& output : outputs) {
      if (output == area) return std::unique_ptr<OutputDuplication>(new Duplication(*this, area));
    }
    return base::Fail(ErrNoDuplicableOutput);
  }

 private:
  class Duplication final : public OutputDuplication {
   public:
    Duplication(FakeDesktopDuplication& owner, const WinRect& area)
        : owner_(owner), area_(area), seen_serial_(owner.damage_serial_ - 1) {
      ++owner_.live;
    }
    ~Duplication() override { --owner_.live; }

    base::Result<DuplicationFrame> AcquireNextFrame() override {
      ++owner_.acquisitions;
      if (!owner_.acquire_errors.empty()) {
        base::Error err = owner_.acquire_errors.front();
        owner_.acquire_errors.pop_front();
        return base::Fail(err);
      }
      if (seen_serial_ != owner_.damage_serial_) {
        seen_serial_ = owner_.damage_serial_;
        owner_.pointer_moved_ = false;
        ++owner_.unreleased;
        return DuplicationFrame{++present_time_};
      }
      if (owner_.pointer_moved_) {
        owner_.pointer_moved_ = false;
        ++owner_.unreleased;
        return DuplicationFrame{0};
      }
      return base::Fail(NewFailedCall("AcquireNextFrame", kDxgiErrorWaitTimeout));
    }
    base::Error CopyFrame(std::span<std::uint8_t> image) override {
      ++owner_.copies;
      owner_.screen_->CopyTo(area_, image);
      return {};
    }
    void ReleaseFrame() override { --owner_.unreleased; }

   private:
    FakeDesktopDuplication& owner_;
    WinRect area_;
    std::uint64_t seen_serial_;
    std::int64_t present_time_ = 0;
  };

  std::shared_ptr<FakeScreenPixels> screen_;
  std::uint64_t damage_serial_ = 1;
  bool pointer_moved_ = false;
};

}  // namespace vls::platform
