/*
 * Puts each new HelpError behind a shared pointer held by a base::Error.
 */
#include "shared/protocol/help_error.hpp"

#include <memory>

namespace vls::protocol {

base::Error HelpError::New(std::string msg) {
  return base::Error(std::make_shared<HelpError>(std::move(msg)));
}

}  // namespace vls::protocol
