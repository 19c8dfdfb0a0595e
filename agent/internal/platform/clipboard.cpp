/*
 * Holds the single definition of the clipboard errors that the header declares extern, with their
 * French message texts.
 */
#include "agent/internal/platform/clipboard.hpp"

namespace vls::platform {

const base::Error ErrClipboardAlloc = base::New("GlobalAlloc du presse-papiers impossible");
const base::Error ErrClipboardLock = base::New("GlobalLock du presse-papiers impossible");
const base::Error ErrClipboardSet = base::New("SetClipboardData impossible");

}  // namespace vls::platform
