/*
 * Defines the error value for a folder replaced by a link.
 */
#include "agent/internal/platform/file_protection.hpp"

namespace vls::platform {

// Being const, it is file-local unless previously declared extern.
const base::Error ErrFolderIsLink = base::New("dossier remplacé par un lien");

}  // namespace vls::platform
