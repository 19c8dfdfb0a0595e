// The texts of the capture's failures, as the technician reads them.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors.hpp"

namespace vls::session {

// A step of the GDI copy failed: "capture écran: BitBlt a échoué".
base::Error GdiStepError(std::string_view call);

// A COM call of the duplication failed: "capture carte graphique : DuplicateOutput
// (0x887A0004)".
base::Error HresultError(std::string_view operation, std::uint32_t code);

// No output fits the capture rectangle.
extern const base::Error ErrNoUsableOutput;

// A failure of the duplication facility in these texts: a failed call as HresultError, no
// matching output as ErrNoUsableOutput, anything else (a function that cannot be found) as it is.
base::Error DuplicationError(const base::Error& err);

// A failure of the screen copy facility: a failed call as GdiStepError, anything else as it is.
base::Error ScreenCopyError(const base::Error& err);

}  // namespace vls::session
