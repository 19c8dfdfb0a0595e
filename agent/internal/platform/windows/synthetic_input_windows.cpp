/*
 * Turns the portable input records into Win32 INPUT structures and injects them as one batch. The
 * class holds no state: it takes the system function from the shared desktop table at each call.
 */
#include <windows.h>

#include <vector>

#include "agent/internal/platform/windows/desktop_facilities_windows.hpp"
#include "agent/internal/platform/windows/desktop_functions_windows.hpp"

namespace vls::platform {
namespace {

class WindowsSyntheticInput final : public SyntheticInput {
 public:
  uint32_t SendInput(std::span<const InputRecord> records) override {
    const DesktopFunctions& f = Desktop();
    // Zero is also what the system call returns when it inserts nothing, so callers have one
    // failure value to test.
    if (!f.SendInput || records.empty()) return 0;
    std::vector<INPUT> inputs(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const InputRecord& r = records[i];
      INPUT& in = inputs[i];
      in = {};
      in.type = r.type;
      // The keyboard and mouse members share a union, so only the one matching the type is
      // written; every type other than keyboard is filled as mouse input.
      if (r.type == kInputKeyboard) {
        in.ki.wVk = r.vk;
        in.ki.wScan = r.scan;
        in.ki.dwFlags = r.flags;
      } else {
        in.mi.dx = r.dx;
        in.mi.dy = r.dy;
        in.mi.mouseData = static_cast<DWORD>(r.mouse_data);
        in.mi.dwFlags = r.flags;
      }
    }
    // A single call keeps the batch together: the system does not interleave other input between
    // its events. The result counts the events inserted.
    return f.SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }
};

}  // namespace

std::shared_ptr<SyntheticInput> NewWindowsSyntheticInput() {
  return std::make_shared<WindowsSyntheticInput>();
}

}  // namespace vls::platform
