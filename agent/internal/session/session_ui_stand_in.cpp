/*
 * Starts a session UI on a detached thread that shows nothing and ends at once with kFailed as its
 * decision.
 */
#include <memory>
#include <thread>

#include "agent/internal/session/session_ui.hpp"

namespace vls::session {

std::shared_ptr<uiHandle> startUI(const uiRequest& request) {
  auto handle = std::make_shared<uiHandle>();
  auto ready = std::make_shared<base::Event>();
  // The captured copies keep handle and ready alive for the detached thread.
  std::thread([handle, request, ready] { run(*handle, request, *ready); }).detach();
  ready->Wait();
  return handle;
}

void run(uiHandle& handle, const uiRequest&, base::Event& ready) {
  ready.Close();
  (void)handle.decision.TrySend(Decision::kFailed);
  handle.done.Close();
}

}  // namespace vls::session
