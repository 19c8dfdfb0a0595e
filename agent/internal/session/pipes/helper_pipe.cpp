/*
 * Sets up both ends of a private pipe and lets an end out only after the peer's process id
 * matches. NewHelperPipe creates the listener under a random name, HelperPipe::Accept turns it
 * into one connected end, and OpenHelperPipe does the matching work for the child. After a
 * successful Accept the listener is gone, so a HelperPipe serves a single connection.
 */
#include "agent/internal/session/pipes/helper_pipe.hpp"

#include "agent/internal/platform/sid_text.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"

namespace vls::session {
namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool validHelperPipeName(std::string_view name) {
  // The size is compared first, so the loop below sees exactly 32 characters. Upper-case digits
  // pass too, although new names use lower case.
  if (name.size() != kHelperPipePrefix.size() + kHelperPipeDigits ||
      !name.starts_with(kHelperPipePrefix)) {
    return false;
  }
  for (char c : name.substr(kHelperPipePrefix.size())) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// An accepted or opened end starts with no deadlines; clearing them also proves that the end
// takes them, which the service's time limits rely on.
base::Error clearDeadlines(platform::PipeEnd& end) {
  if (base::Error err = end.SetReadDeadline(std::nullopt)) return err;
  return end.SetWriteDeadline(std::nullopt);
}

}  // namespace

const base::Error errUnexpectedHelper = base::New("processus helper inattendu");
const base::Error errInvalidHelperPipe = base::New("canal helper invalide");
const base::Error errUnexpectedService = base::New("processus service inattendu");

std::string helperPipeSddl(std::string_view sid) {
  // P keeps inherited entries out of the list. The SID goes into the text as it stands, so callers
  // must check it first, as NewHelperPipe does.
  return "D:P(A;;GA;;;SY)(A;;GRGW;;;" + std::string(sid) + ")";
}

base::Result<std::unique_ptr<platform::PipeEnd>> HelperPipe::Accept(const base::Context& ctx,
                                                                    uint32_t expected_child) {
  // A context that has already ended fails here, before any connection is taken.
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (!listener_) return base::Fail(platform::FromCode(platform::kErrorOperationAborted));
  auto accepted = listener_->Accept(ctx);
  if (!accepted) return base::Fail(accepted.error());
  // The explicit test for 0 refuses even a peer whose id is reported as 0. On a refusal the
  // listener stays in place until the caller closes it.
  if (expected_child == 0 || (*accepted)->PeerProcessId() != expected_child) {
    return base::Fail(errUnexpectedHelper);
  }
  // Released before the deadlines are cleared, so if that fails the pipe cannot accept again: the
  // next Accept returns the aborted error.
  listener_.reset();  // handed over: the connected end holds the pipe now
  if (base::Error err = clearDeadlines(**accepted)) return base::Fail(err);
  return std::move(*accepted);
}

void HelperPipe::Close() {
  if (listener_) listener_->Close();
}

base::Result<std::unique_ptr<HelperPipe>> NewHelperPipe(platform::NamedPipes& pipes,
                                                        std::string_view sid) {
  // Must come before helperPipeSddl, which puts the SID into the access list unchecked.
  if (base::Error err = platform::CheckSidText(sid)) return base::Fail(err);
  // Each byte becomes two digits: 16 bytes for 32 digits.
  auto random = base::RandomBytes(kHelperPipeDigits / 2);
  if (!random) return base::Fail(random.error());
  std::string name = std::string(kHelperPipePrefix) + base::HexEncode(*random);
  auto listener = pipes.Create(name, helperPipeSddl(sid));
  if (!listener) return base::Fail(listener.error());
  return std::make_unique<HelperPipe>(std::move(name), std::move(*listener));
}

base::Result<std::unique_ptr<platform::PipeEnd>> OpenHelperPipe(platform::NamedPipes& pipes,
                                                                std::string_view name,
                                                                uint32_t service_pid) {
  if (!validHelperPipeName(name) || service_pid == 0) return base::Fail(errInvalidHelperPipe);
  auto opened = pipes.Open(name);
  if (!opened) return base::Fail(opened.error());
  // The server's id is compared before the end is returned, so the caller never exchanges a byte
  // with another process.
  if ((*opened)->PeerProcessId() != service_pid) {
    (*opened)->Close();
    return base::Fail(errUnexpectedService);
  }
  if (base::Error err = clearDeadlines(**opened)) return base::Fail(err);
  return std::move(*opened);
}

}  // namespace vls::session
