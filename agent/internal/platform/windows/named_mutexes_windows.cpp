/*
 * Takes a system-wide named mutex without waiting and returns an object whose destruction gives it
 * up. TryAcquire ends in an error when the descriptor or mutex cannot be made, in a null pointer
 * when someone else holds the mutex, and otherwise in the held object.
 */
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include "agent/internal/platform/windows/named_mutexes_windows.hpp"
#include "agent/internal/platform/windows/security_descriptor_windows.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

class WindowsHeldMutex final : public HeldMutex {
 public:
  explicit WindowsHeldMutex(UniqueHandle handle) : handle_(std::move(handle)) {}
  // Runs before handle_ is destroyed, so the handle is still open. Windows ties ownership to the
  // thread, so the object must be destroyed on the thread that acquired it.
  ~WindowsHeldMutex() override { ReleaseMutex(handle_.get()); }

 private:
  UniqueHandle handle_;
};

class WindowsNamedMutexes final : public NamedMutexes {
 public:
  base::Result<std::unique_ptr<HeldMutex>> TryAcquire(std::string_view name,
                                                      std::string_view sddl) override {
    base::Result<OwnedSecurityDescriptor> descriptor = SecurityDescriptorFromSddl(sddl);
    if (!descriptor) return base::Fail(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor->get(), FALSE};
    UniqueHandle mutex = OwnHandle(CreateMutexW(&attributes, FALSE, Wide(name).c_str()));
    // ERROR_ALREADY_EXISTS comes with a handle: the mutex was opened, which is no failure.
    if (!mutex) return base::Fail(FromLastError());
    DWORD waited = WaitForSingleObject(mutex.get(), 0);
    // WAIT_ABANDONED also grants ownership: the former owner's thread ended without releasing.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return std::unique_ptr<HeldMutex>();
    return std::unique_ptr<HeldMutex>(std::make_unique<WindowsHeldMutex>(std::move(mutex)));
  }
};

}  // namespace

std::shared_ptr<NamedMutexes> NewWindowsNamedMutexes() {
  return std::make_shared<WindowsNamedMutexes>();
}

}  // namespace vls::platform
