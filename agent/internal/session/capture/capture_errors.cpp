/*
 * Rewords platform failures as the capture's own French texts: a FailedCall found in an error
 * gives its call name, and its code for the duplication, while an error of another kind passes
 * through unchanged.
 */
#include "agent/internal/session/capture/capture_errors.hpp"

#include "agent/internal/platform/desktop_duplication.hpp"
#include "agent/internal/platform/failed_call.hpp"

namespace vls::session {

const base::Error ErrNoUsableOutput =
    base::New("capture carte graphique : écran introuvable, pivoté ou mis à l'échelle");

base::Error GdiStepError(std::string_view call) {
  return base::Errorf("capture écran: {} a échoué", call);
}

// The code is padded to eight upper-case hexadecimal digits, so 0x1F reads 0x0000001F.
base::Error HresultError(std::string_view operation, std::uint32_t code) {
  return base::Errorf("capture carte graphique : {} (0x{:08X})", operation, code);
}

base::Error DuplicationError(const base::Error& err) {
  // Tested before the failed call, so a missing output gets the shared error that callers can
  // recognise with base::Is.
  if (base::Is(err, platform::ErrNoDuplicableOutput)) return ErrNoUsableOutput;
  if (const platform::FailedCall* failed = base::As<platform::FailedCall>(err)) {
    return HresultError(failed->call(), failed->code());
  }
  return err;
}

base::Error ScreenCopyError(const base::Error& err) {
  if (const platform::FailedCall* failed = base::As<platform::FailedCall>(err)) {
    return GdiStepError(failed->call());
  }
  return err;
}

}  // namespace vls::session
