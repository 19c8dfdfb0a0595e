/*
 * Looks up SendSAS once, at construction, and keeps the pointer for the object's life. Both the
 * availability answer and the sending rest on that pointer, so a system without the function
 * yields ErrNotSupported instead of a program that fails to load.
 */
#include "agent/internal/platform/windows/secure_attention_windows.hpp"

#include <windows.h>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/system_library.hpp"

namespace vls::platform {
namespace {

using SendSasFunction = VOID(WINAPI*)(BOOL);

class WindowsSecureAttention final : public SecureAttention {
 public:
  WindowsSecureAttention() { Bind(SystemLibrary(L"sas.dll"), "SendSAS", send_); }

  bool Available() const override { return send_ != nullptr; }

  base::Error Send(bool as_user) override {
    if (!send_) return ErrNotSupported;
    // SendSAS reports nothing: what it refuses (the policy) it refuses silently.
    send_(as_user ? TRUE : FALSE);
    // No error means that the call was made, not that the secure desktop appeared.
    return {};
  }

 private:
  SendSasFunction send_ = nullptr;
};

}  // namespace

std::shared_ptr<SecureAttention> NewWindowsSecureAttention() {
  return std::make_shared<WindowsSecureAttention>();
}

}  // namespace vls::platform
