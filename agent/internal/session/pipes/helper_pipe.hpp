// The private pipe between the service and one child it starts (the session helper, the secure
// helper, a tray): a fresh random name per child, an access list for that child's user alone,
// one instance, and on each end a check of the other end's process id.
//
// The service makes it with NewHelperPipe just before starting the child, gives its name and
// the service's own id on the child's command line (--pipe, --parent), accepts the child
// within its own time limit, then closes the HelperPipe (the accepted end lives on). The child
// opens its end with OpenHelperPipe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/internal/platform/named_pipes.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::session {

// "\\.\pipe\VelistoSession-", then 32 lower-case hexadecimal digits.
inline constexpr std::string_view kHelperPipePrefix = "\\\\.\\pipe\\VelistoSession-";
inline constexpr size_t kHelperPipeDigits = 32;

extern const base::Error errUnexpectedHelper;   // "processus helper inattendu"
extern const base::Error errInvalidHelperPipe;  // "canal helper invalide"
extern const base::Error errUnexpectedService;  // "processus service inattendu"

// LocalSystem all access, the child's user read and write, nobody else anything.
std::string helperPipeSddl(std::string_view sid);

// The server end before its child has connected. Destroying it closes it.
class HelperPipe {
 public:
  HelperPipe(std::string name, std::unique_ptr<platform::PipeListener> listener)
      : Name(std::move(name)), listener_(std::move(listener)) {}

  const std::string Name;

  // The connected end of the child whose process id is `expected_child` (0 matches nobody).
  // Another process connecting first is refused with errUnexpectedHelper, and the pipe is then
  // of no further use: the caller closes it. `ctx` ending first: its error.
  base::Result<std::unique_ptr<platform::PipeEnd>> Accept(const base::Context& ctx,
                                                          uint32_t expected_child);
  // Closes the listening handle once; nothing after an Accept has handed it over.
  void Close();

 private:
  std::unique_ptr<platform::PipeListener> listener_;
};

// A new pipe for the child user of `sid`. A SID that is not one, no random bytes, a name
// already in use: that error, unchanged.
base::Result<std::unique_ptr<HelperPipe>> NewHelperPipe(platform::NamedPipes& pipes,
                                                        std::string_view sid);

// The child's end of `name`, served by `service_pid`: errInvalidHelperPipe for a malformed name
// or a service id of 0, the open's error unchanged, errUnexpectedService when another process
// serves the pipe.
base::Result<std::unique_ptr<platform::PipeEnd>> OpenHelperPipe(platform::NamedPipes& pipes,
                                                                std::string_view name,
                                                                uint32_t service_pid);

}  // namespace vls::session
