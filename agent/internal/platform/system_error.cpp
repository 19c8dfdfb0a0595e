/*
 * Turns a Windows code or an errno value into a base::Error holding a SystemError, and reads the
 * code back out. FromCode and FromErrno hand out a shared sentinel where the code has one and
 * otherwise build a new error. Its text comes from KnownText first, then from OtherText, except
 * that an errno with no mapping takes the C library's text. CodeOf goes the other way, through
 * whatever wrapping the callers added.
 */
#include "agent/internal/platform/system_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <windows.h>

#include "agent/internal/platform/windows/wide.hpp"
#endif

namespace vls::platform {
namespace {

// Returns a string literal, so the pointer stays valid for the whole run; nullptr sends
// MakeSystemError to OtherText.
const char* KnownText(uint32_t code) {
  switch (code) {
    case kErrorFileNotFound:
      return "Le fichier spécifié est introuvable.";
    case kErrorPathNotFound:
      return "Le chemin d'accès spécifié est introuvable.";
    case kErrorAccessDenied:
      return "Accès refusé.";
    case kErrorNotEnoughMemory:
      return "Les ressources mémoire disponibles sont insuffisantes pour traiter cette commande.";
    case kErrorInvalidData:
      return "Données non valides.";
    case kErrorGenFailure:
      return "Un périphérique attaché au système ne fonctionne pas correctement.";
    case kErrorNotSupported:
      return "Cette demande n'est pas prise en charge.";
    case kErrorInvalidParameter:
      return "Paramètre incorrect.";
    case kErrorInsufficientBuffer:
      return "La zone de données passée à un appel système est insuffisante.";
    case kErrorMoreData:
      return "Plus de données sont disponibles.";
    case kErrorBadExeFormat:
      return "Cette application n'est pas une application Win32 valide.";
    case kWaitTimeout:
      return "Le délai d'attente a expiré.";
    case kErrorBadDatabase:
      return "La base de données du Registre est endommagée.";
    case kErrorKeyDeleted:
      return "Tentative d'opération non conforme sur une clé du Registre marquée pour "
             "suppression.";
    case kErrorPrivilegeNotHeld:
      return "Le client ne dispose pas d'un privilège nécessaire.";
    default:
      return nullptr;
  }
}

// The C library's text of an errno value, safe from any thread (unlike strerror).
std::string ErrnoText(int errno_value) {
#ifdef _WIN32
  char text[256] = {};
  if (strerror_s(text, sizeof text, errno_value) == 0 && text[0] != 0) return text;
#else
  // strerrordesc_np returns null for a number it doesn't know, which then falls through to the
  // numeric form, such as "errno 9999".
  if (const char* text = strerrordesc_np(errno_value)) return text;
#endif
  return fmt::format("errno {}", errno_value);
}

// The text of a code without a known one: on Windows the system's own message (in the
// system's language), else a generic one.
std::string OtherText(uint32_t code) {
#ifdef _WIN32
  wchar_t* message = nullptr;
  // With ALLOCATE_BUFFER the function allocates the text itself and stores its address in
  // `message`, hence the cast of a pointer to the pointer. IGNORE_INSERTS leaves placeholders such
  // as %1 as they are, since no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::wstring_view text(message, length);
    // System messages end with a line break, which would split a text that is later embedded in a
    // longer one.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) {
      text.remove_suffix(1);
    }
    // `text` is only a view of the system's buffer, so the conversion has to come before
    // LocalFree.
    std::string utf8 = Narrow(text);
    LocalFree(message);
    if (!utf8.empty()) return utf8;
  }
#endif
  return fmt::format("Erreur système {}.", code);
}

base::Error MakeSystemError(uint32_t code, int errno_value = 0) {
  const char* text = KnownText(code);
  return base::Error(
      std::make_shared<SystemError>(code, text ? std::string(text) : OtherText(code), errno_value));
}

}  // namespace

// Each of these codes has an entry in KnownText, so building the sentinels at program start never
// asks the system for a message.
const base::Error ErrNotExist = MakeSystemError(kErrorFileNotFound);
const base::Error ErrAccessDenied = MakeSystemError(kErrorAccessDenied);
const base::Error ErrInvalidParameter = MakeSystemError(kErrorInvalidParameter);
const base::Error ErrTimeout = MakeSystemError(kWaitTimeout);
const base::Error ErrKeyDeleted = MakeSystemError(kErrorKeyDeleted);
const base::Error ErrNotSupported = MakeSystemError(kErrorNotSupported);
const base::Error ErrPrivilegeNotHeld = MakeSystemError(kErrorPrivilegeNotHeld);

// A code given a new sentinel needs its case here too, or callers would get a separate error
// object instead of the shared one.
base::Error FromCode(uint32_t code) {
  switch (code) {
    case kErrorFileNotFound:
      return ErrNotExist;
    case kErrorAccessDenied:
      return ErrAccessDenied;
    case kErrorInvalidParameter:
      return ErrInvalidParameter;
    case kWaitTimeout:
      return ErrTimeout;
    case kErrorKeyDeleted:
      return ErrKeyDeleted;
    case kErrorNotSupported:
      return ErrNotSupported;
    case kErrorPrivilegeNotHeld:
      return ErrPrivilegeNotHeld;
    default:
      return MakeSystemError(code);
  }
}

base::Error FromErrno(int errno_value, std::string_view what) {
  base::Error err;
  // The sentinels are shared and carry errno_value 0, so EACCES and EPERM can't be told apart
  // afterwards; the errors made below keep their errno.
  switch (errno_value) {
    case ENOENT:
      err = ErrNotExist;
      break;
    case EACCES:
    case EPERM:
      err = ErrAccessDenied;
      break;
    case EINVAL:
      err = ErrInvalidParameter;
      break;
    case ETIMEDOUT:
      err = ErrTimeout;
      break;
    case ENOTDIR:
      err = MakeSystemError(kErrorPathNotFound, errno_value);
      break;
    case ENOMEM:
      err = MakeSystemError(kErrorNotEnoughMemory, errno_value);
      break;
    case ENOEXEC:
      err = MakeSystemError(kErrorBadExeFormat, errno_value);
      break;
    default:
      // Built directly to keep the specific cause in the text: EIO gives code 31 with the C
      // library's description, not KnownText's general sentence for 31.
      err = base::Error(
          std::make_shared<SystemError>(kErrorGenFailure, ErrnoText(errno_value), errno_value));
      break;
  }
  // Without a prefix the sentinel itself is returned; with one, it is wrapped and base::Is still
  // finds it.
  if (what.empty()) return err;
  return base::Errorf("{}: {}", what, err);
}

std::optional<uint32_t> CodeOf(const base::Error& err) {
  if (const SystemError* sys = base::As<SystemError>(err)) return sys->code();
  return std::nullopt;
}

}  // namespace vls::platform
