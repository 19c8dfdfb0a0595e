// Named mutexes shared by every process of the machine (CreateMutexW in the global namespace),
// taken without waiting.
//
// A held mutex belongs to the thread that took it: it is released by destroying its handle, on
// that same thread. A holder that dies without releasing leaves the mutex abandoned, and the next
// taker holds it as if it were free.
//
// Windows backend: CreateMutexW with the security descriptor of the SDDL text (not initially
// owned, handle not inheritable; an existing mutex is opened), then WaitForSingleObject with a
// time-out of zero (WAIT_OBJECT_0 and WAIT_ABANDONED both hold it).
//
// Linux backend: a file under the platform root, mutexes/<name with "\" and "/" as "_">.lock
// (mode 0600), locked with flock(LOCK_EX | LOCK_NB): the kernel frees the lock of a process that
// ends, like an abandoned mutex. The SDDL text is not applied (the folder is the root's).
//
// Thread safety: any thread; each HeldMutex is destroyed on the thread that took it.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace vls::platform {

// A mutex this thread holds; destroying it releases the mutex and closes its handle.
class HeldMutex {
 public:
  virtual ~HeldMutex() = default;
};

class NamedMutexes {
 public:
  virtual ~NamedMutexes() = default;
  // Creates or opens the mutex `name` with the security descriptor `sddl` and takes it at once.
  // A null handle when another thread or process holds it; an error when the mutex could not be
  // created or opened.
  virtual base::Result<std::unique_ptr<HeldMutex>> TryAcquire(std::string_view name,
                                                              std::string_view sddl) = 0;
};

}  // namespace vls::platform
