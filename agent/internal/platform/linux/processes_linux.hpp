// The Linux backend of child processes and jobs (see processes.hpp for the contract and the
// mapping of signals to exit codes).
//
// Each started process has a thread of its own that waits for its end and reaps it, so a
// process whose handle is dropped never stays a zombie; it is signalled through a pidfd, which
// cannot reach another process that later reuses its pid.
//
// The exit-code descriptor (see processes.hpp): each child gets the write end of a pipe as
// descriptor 3, named by VLS_EXIT_CODE_FD in its environment. Once the child is reaped, the
// reaper reads the read end once, without blocking (a descendant may hold the write end open
// for as long as it likes), and closes it.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "agent/internal/platform/processes.hpp"

namespace vls::platform {

std::shared_ptr<Processes> NewLinuxProcesses();

// The Windows exit code of a wait status (waitpid's), `terminated_with` being the code given to
// Terminate when the process was ended through this facility.
uint32_t ExitCodeOfStatus(int status, std::optional<uint32_t> terminated_with);

// The environment variable naming the exit-code descriptor in every child.
inline constexpr std::string_view kExitCodeFdVariable = "VLS_EXIT_CODE_FD";

// A Windows code written as text: one number, decimal or hexadecimal after "0x" (or "0X"), with
// white space around it allowed; a negative decimal down to -2147483648 is taken as its 32-bit
// two's complement (-1 is 0xFFFFFFFF). nullopt for anything else (empty, several numbers, out of
// range, other characters).
std::optional<uint32_t> ParseCodeText(std::string_view text);

// The exit code of a child: the code it reported through its exit-code descriptor (`reported`,
// the bytes read from it; nullopt when nothing could be read) when it ended normally and
// reported one number, else ExitCodeOfStatus.
uint32_t ExitCodeOfChild(int status, std::optional<uint32_t> terminated_with,
                         std::optional<std::string_view> reported);

}  // namespace vls::platform
