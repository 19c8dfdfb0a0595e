/*
 * Cleans texts first and measures them afterwards, so the limits apply to what is kept and not to
 * what was typed. CleanHelp and CleanHelpReply return either the cleaned text or a refusal made by
 * Refuse, while CleanHelpUpdateText cuts where they would refuse. The Valid functions judge their
 * bytes exactly as given, so a caller must clean before calling them.
 */
#include "shared/protocol/help_text.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "shared/protocol/help_error.hpp"
#include "shared/protocol/text_cleaning.hpp"

namespace vls::protocol {
namespace {

constexpr std::size_t kMaxName = 60;
constexpr std::size_t kMinDescription = 5;
constexpr std::size_t kMaxDescription = 2000;
constexpr std::size_t kMaxWindowsUser = 120;
constexpr std::size_t kMaxMessage = 2000;
constexpr std::size_t kMaxComment = 1000;

base::Error Refuse(std::string sentence) { return HelpError::New(std::move(sentence)); }

}  // namespace

bool ValidPhone(std::string_view phone) {
  if (phone.size() > 30) return false;
  int digits = 0;
  for (const char c : phone) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != ' ' && c != '(' && c != ')' && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  // Separators are allowed but not counted: "+33 (0)1 23-45.67 89" holds 12 digits and passes. An
  // empty number has none and fails.
  return digits >= 6 && digits <= 15;
}

bool ValidEmail(std::string_view email) {
  if (email.size() > 160) return false;
  if (email.find_first_of(" ,;<>\"'") != std::string_view::npos) return false;
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = email.substr(at + 1);
  // `at` is the first "@", so a second one can only be in the domain.
  if (domain.find('@') != std::string_view::npos) return false;
  // The last dot decides: "exemple.f" leaves one character after it and "exemple." leaves none,
  // and both are refused by the count below.
  const std::size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (base::RuneCount(domain.substr(dot + 1)) < 2) return false;
  return domain.find("..") == std::string_view::npos;
}

base::Result<HelpRequestText> CleanHelp(std::string_view first_name, std::string_view last_name,
                                        std::string_view phone, std::string_view email,
                                        std::string_view description,
                                        std::string_view windows_user) {
  // This comes before any cleaning or counting, and covers the Windows user too: a bad byte there
  // refuses the request, although its length never does.
  for (const std::string_view text :
       {first_name, last_name, phone, email, description, windows_user}) {
    if (!base::ValidUTF8(text)) return base::Fail(Refuse("Texte illisible : vérifiez la saisie."));
  }
  // The values are matched to the fields by position, and all are strings: reordering
  // HelpRequestText without this list would mix up the texts with no compile error.
  HelpRequestText out{CleanLine(first_name),   CleanLine(last_name),
                      CleanLine(phone),        base::ToLower(CleanLine(email)),
                      CleanBlock(description), CleanLine(windows_user)};

  // Tested after cleaning, so a name typed as spaces and tabs counts as empty.
  if (out.first_name.empty() || out.last_name.empty()) {
    return base::Fail(Refuse("Indiquez votre prénom et votre nom."));
  }
  if (base::RuneCount(out.first_name) > kMaxName || base::RuneCount(out.last_name) > kMaxName) {
    return base::Fail(Refuse("Prénom ou nom trop long."));
  }
  if (out.phone.empty() && out.email.empty()) {
    return base::Fail(Refuse(
        "Indiquez un téléphone ou un e-mail pour que le technicien puisse vous recontacter."));
  }
  // The empty text must be skipped here and for the e-mail below, because both checks refuse it
  // while one of the two contacts may be missing.
  if (!out.phone.empty() && !ValidPhone(out.phone)) {
    return base::Fail(
        Refuse("Numéro de téléphone invalide (chiffres, espaces, + et . uniquement)."));
  }
  if (!out.email.empty() && !ValidEmail(out.email)) {
    return base::Fail(Refuse("Adresse e-mail invalide."));
  }
  // Blanks removed by cleaning don't count: "  1\n\n\n\n2  " becomes "1\n\n2", 4 characters, and
  // is refused as too short.
  const std::size_t description_length = base::RuneCount(out.description);
  if (description_length < kMinDescription) {
    return base::Fail(Refuse("Décrivez votre problème en quelques mots."));
  }
  if (description_length > kMaxDescription) {
    return base::Fail(Refuse("Description trop longue (2000 caractères au plus)."));
  }
  // Cutting after cleaning can leave a space at the end, when the 120th character is the one
  // between two words.
  out.windows_user = std::string(base::FirstRunes(out.windows_user, kMaxWindowsUser));
  return out;
}

base::Result<std::string> CleanHelpReply(std::string_view text, std::uint32_t rating) {
  std::string cleaned = CleanBlock(text);
  // The rating is judged before the length, so a long text with rating 6 gets the sentence about
  // the stars.
  if (rating > 5) return base::Fail(Refuse("Choisissez une note de 1 à 5 étoiles."));
  const std::size_t length = base::RuneCount(cleaned);
  if (rating == 0) {
    if (cleaned.empty()) return base::Fail(Refuse("Écrivez votre message."));
    if (length > kMaxMessage) {
      return base::Fail(
          Refuse(fmt::format("Message trop long ({} caractères au plus).", kMaxMessage)));
    }
  } else if (length > kMaxComment) {
    return base::Fail(
        Refuse(fmt::format("Commentaire trop long ({} caractères au plus).", kMaxComment)));
  }
  return cleaned;
}

// Cleaning first keeps dropped blanks from using up `limit`. A limit of 0 gives an empty text.
std::string CleanHelpUpdateText(std::string_view text, std::size_t limit, bool single_line) {
  const std::string cleaned = single_line ? CleanLine(text) : CleanBlock(text);
  return std::string(base::FirstRunes(cleaned, limit));
}

bool ValidHelpValidationID(std::string_view id) {
  // Bytes and characters are the same count here, since the loop below accepts only ASCII.
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vls::protocol
