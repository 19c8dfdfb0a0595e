// How the wizard reads the service's health file for the customer: whether the service says it
// is connected now, and one sentence about its connection. Pure functions of the reading.
#pragma once

#include <string>

#include "agent/internal/config/records.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace vls::setupui {

// A health file is fresh when its updated_at is at most 5 s after now and less than 30 s
// before it.
bool fresh(const config::Health& health, base::Time now);

// The file was read, is fresh and says "connected" (whatever its agent id or version).
bool connected(const base::Result<config::Health>& health, base::Time now);

// The sentence for the reading, tested in this order: unreadable, not fresh, then by status
// ("revoked", "stopped", "connected", "enrolling", "connecting", anything else).
std::string connectionLabel(const base::Result<config::Health>& health, base::Time now);

}  // namespace vls::setupui
