// Handles of the service control manager, shared by the manager and the dispatcher backends.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "agent/internal/platform/services.hpp"
#include "base/result.hpp"

namespace vls::platform::detail {

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using UniqueServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

// The error of the calling thread's last failure of a service manager call.
inline base::Error LastServiceError() { return ServiceErrorFromCode(GetLastError()); }

// A connection to the local service control manager with `access` (SC_MANAGER_*).
inline base::Result<UniqueServiceHandle> OpenServiceManager(DWORD access) {
  UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) return base::Fail(LastServiceError());
  return manager;
}

// The bytes a variable-size query fills: `query(buffer, size, &needed)` is called again with the
// size it asks for while it fails for lack of room.
template <typename Query>
base::Result<std::vector<BYTE>> QueryServiceBytes(Query&& query) {
  std::vector<BYTE> buffer(1024);
  for (;;) {
    DWORD needed = 0;
    if (query(buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) return buffer;
    const DWORD code = GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) {
      return base::Fail(ServiceErrorFromCode(code));
    }
    buffer.resize(needed);
  }
}

}  // namespace vls::platform::detail
