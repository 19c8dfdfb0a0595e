// An owned kernel handle (process, thread, job, event, file, pipe), closed with CloseHandle when
// its owner goes.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace vls::platform {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    // Some calls fail with INVALID_HANDLE_VALUE rather than null: neither is a handle to close.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// The handle a call returned, or null for either failure value, so that `if (!handle)` tests
// both.
inline UniqueHandle OwnHandle(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace vls::platform
