// The entry point that the command hands the secure helper process of a remote-control session
// to. This version of the agent does not have it yet: it fails with kNotAvailable, so the
// command's own rules (flags, checks, texts, exit codes) already hold. It moves to the session
// package once built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/internal/platform/named_pipes.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace vls::cmd::later {

// "<what> n'est pas encore disponible dans cette version de l'agent"
base::Error NotAvailable(std::string_view what);

// The secure helper, on the child's end of its pipe.
base::Error RunSecureWorker(platform::PipeEnd& pipe);

}  // namespace vls::cmd::later
