// The screens of a session that sees its desktop through the secure worker alone (the
// logon-screen session): the process that runs it sees no display of the console's (on Windows
// the service is in session 0), so its capturer lists one screen without a size. Once a picture
// of the worker has come at full resolution, the list is that picture's one screen; until then,
// the capturer's. The selection stays the capturer's: it is what capture requests name.
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "agent/internal/session/capture/screen_source.hpp"

namespace vls::session {

class WorkerScreens final : public ScreenSource {
 public:
  explicit WorkerScreens(ScreenSource& local) : local_(local) {}

  // The size of a full-resolution picture of the worker.
  void notePicture(std::int32_t w, std::int32_t h) {
    std::lock_guard lock(mu_);
    w_ = w;
    h_ = h;
  }

  std::vector<protocol::Screen> ScreenList() override {
    {
      std::lock_guard lock(mu_);
      if (w_ > 0 && h_ > 0) return {{.i = 0, .x = 0, .y = 0, .w = w_, .h = h_, .primary = true}};
    }
    return local_.ScreenList();
  }
  void RefreshScreens(bool force) override { local_.RefreshScreens(force); }
  int32_t Selected() override { return local_.Selected(); }
  void Select(int32_t index) override { local_.Select(index); }

 private:
  ScreenSource& local_;
  std::mutex mu_;
  std::int32_t w_ = 0;
  std::int32_t h_ = 0;
};

}  // namespace vls::session
