// The session engine of the agent's own process: a Session on this desktop, streamed to the
// relay through the agent's network path.
#pragma once

#include <memory>

#include "agent/internal/core/agent/local_session.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/platform/system.hpp"

namespace vls::core {

// Sessions on `system`'s desktop; their streams dial through `dialer` (proxies and the
// fallback tunnel apply).
std::shared_ptr<localEngine> NewSessionEngine(platform::System system,
                                              std::shared_ptr<netpath::Dialer> dialer);

}  // namespace vls::core
