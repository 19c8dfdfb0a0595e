// Local named pipes, as Windows makes them for a service and the one child it starts: a byte
// stream pipe of a single instance, no remote clients, an access list from an SDDL text, and
// the process id of the other end known on both ends.
//
// Names are Windows pipe names, "\\.\pipe\<name>"; <name> holds neither "/" nor "\" and is
// compared without regard to case.
//
// Linux backend: an AF_UNIX stream socket at <platform root>/pipes/<name in lower case>, in a
// folder of mode 0711 (anyone may reach a socket whose name they know, nobody may list them).
// The socket file is made in a private folder, given mode 0600 and the owner that the SDDL's
// second entry names (S-1-5-18 is root; another SID is a user of the session table), then
// linked to its name, so it is never reachable before its access is set and a name in use is
// refused. The peer's process id comes from SO_PEERCRED. A name too long for sun_path fails
// (ERROR_FILENAME_EXCED_RANGE). Closing the listener removes the socket file. A process that is
// not root cannot give the file to another user: it keeps its own uid (the file's mode still
// shuts out everyone else).
//
// Thread safety: NamedPipes from any thread. A PipeListener's Accept runs on one thread while
// Close may come from any. On a PipeEnd one thread reads while another writes; Close and the
// deadline setters may be called from any thread at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::platform {

// The Windows codes the pipe calls report.
inline constexpr uint32_t kErrorBrokenPipe = 109;       // ERROR_BROKEN_PIPE: the other end closed
inline constexpr uint32_t kErrorInvalidName = 123;      // ERROR_INVALID_NAME
inline constexpr uint32_t kErrorFilenameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE
inline constexpr uint32_t kErrorPipeBusy = 231;         // ERROR_PIPE_BUSY: no instance free
inline constexpr uint32_t kErrorInvalidSecurityDescr = 1338;  // ERROR_INVALID_SECURITY_DESCR
inline constexpr uint32_t kErrorOperationAborted = 995;       // ERROR_OPERATION_ABORTED: closed

// The buffer size of each direction.
inline constexpr size_t kPipeBufferSize = 65536;

using PipeDeadline = std::optional<std::chrono::steady_clock::time_point>;

// A connected end, server or client. Destroying it closes it.
class PipeEnd {
 public:
  virtual ~PipeEnd() = default;

  // Reads what is there, up to buffer.size() bytes, waiting for at least one. The other end
  // closed: ERROR_BROKEN_PIPE. The read deadline passed: ErrTimeout. Closed:
  // ERROR_OPERATION_ABORTED.
  virtual base::Result<size_t> Read(std::span<char> buffer) = 0;
  // Writes all of `data` (nothing at all when it is empty), with the same errors as Read under
  // the write deadline; a write cut short by an error may have sent a part.
  virtual base::Error Write(std::string_view data) = 0;
  // The deadlines of the calls that start after this (nullopt: none); a call under way keeps
  // the deadline it started with, and Close ends it in any case. A deadline in the past makes
  // every call fail at once with ErrTimeout until it is changed.
  virtual base::Error SetReadDeadline(PipeDeadline deadline) = 0;
  virtual base::Error SetWriteDeadline(PipeDeadline deadline) = 0;
  // Ends the end: blocked calls and every later one fail with ERROR_OPERATION_ABORTED, and the
  // other end sees ERROR_BROKEN_PIPE. Any number of times.
  virtual void Close() = 0;
  // The process id of the other end (a server sees its client, a client its server).
  virtual uint32_t PeerProcessId() const = 0;
};

// The server end before a client has connected.
class PipeListener {
 public:
  virtual ~PipeListener() = default;
  virtual const std::string& Name() const = 0;
  // Waits for a client and returns the connected end (a client that connected before the call
  // counts). The listener is then used up: its name is free again once the end is closed
  // (Linux: at once) and a second Accept fails with ERROR_OPERATION_ABORTED. `ctx` done first:
  // its error, the wait abandoned. Closed while waiting: ERROR_OPERATION_ABORTED.
  virtual base::Result<std::unique_ptr<PipeEnd>> Accept(const base::Context& ctx) = 0;
  // Closes the listening handle (Linux: removes the socket file) and wakes a waiting Accept.
  // Nothing after a successful Accept, or a second time.
  virtual void Close() = 0;
};

class NamedPipes {
 public:
  virtual ~NamedPipes() = default;
  // Creates the first and only instance of `name` (duplex, byte stream, overlapped, remote
  // clients rejected, 64 KiB buffers) with the security descriptor of `sddl`, not inheritable.
  // A name in use: ErrAccessDenied, as the first-instance flag gives. An SDDL that is not
  // "D:P(A;;GA;;;SY)(A;;GRGW;;;<SID>)" (Linux) or that Windows cannot read:
  // ERROR_INVALID_SECURITY_DESCR; a SID without a user: ErrNotExist (Linux).
  virtual base::Result<std::unique_ptr<PipeListener>> Create(std::string_view name,
                                                             std::string_view sddl) = 0;
  // Opens the client end of an existing pipe, for reading and writing, with the identification
  // level of security quality of service. No such pipe: ErrNotExist; its instance taken:
  // ERROR_PIPE_BUSY; not allowed: ErrAccessDenied.
  virtual base::Result<std::unique_ptr<PipeEnd>> Open(std::string_view name) = 0;
};

}  // namespace vls::platform
