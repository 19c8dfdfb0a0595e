// Fuzz target: the help-text cleanings and checks. The first byte picks the function; the help
// request's six texts are separated by the byte 0x1E. Accepted texts must satisfy their limits
// and clean to themselves again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "shared/protocol/help_error.hpp"
#include "shared/protocol/help_text.hpp"
#include "shared/protocol/text_cleaning.hpp"

namespace {

using namespace vls;
using namespace vls::protocol;

// Aborting makes the fuzzer keep the input as a failure, and unlike assert it still works when
// NDEBUG is defined.
void Require(bool ok) {
  if (!ok) std::abort();
}

// A cleaned line: valid UTF-8, no control character, single spaces between words only.
void CheckLine(std::string_view s) {
  Require(base::ValidUTF8(s));
  Require(s.empty() || (s.front() != ' ' && s.back() != ' '));
  Require(s.find("  ") == std::string_view::npos);
  // The text is known to be valid UTF-8 by now, so each decoded width is that of a whole character
  // and the loop moves forward to the end.
  while (!s.empty()) {
    const base::DecodedRune r = base::DecodeRune(s);
    Require(!base::IsControlOrSeparator(r.rune));
    // The plain space is the only blank a cleaned line may hold; a no-break space, for example,
    // must have been replaced.
    Require(r.rune == ' ' || !base::IsSpace(r.rune));
    s.remove_prefix(r.width);
  }
}

// A cleaned block: lines that each pass CheckLine, at most one empty line between two of them, and
// no line feed at either end.
void CheckBlock(std::string_view s) {
  Require(s.empty() || (s.front() != '\n' && s.back() != '\n'));
  Require(s.find("\n\n\n") == std::string_view::npos);
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = s.find('\n', start);
    // On the last line `lf` is npos, which substr takes as "up to the end".
    CheckLine(s.substr(start, lf == std::string_view::npos ? lf : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
}

// A refusal without a HelpError in its chain would lose its sentence, and the user would get a
// generic message.
void CheckRefusal(const base::Error& err) { Require(base::As<HelpError>(err) != nullptr); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both leading bytes are required even in the modes that don't use `arg`.
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t arg = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  switch (mode % 4) {
    case 0: {
      std::vector<std::string_view> f;
      std::size_t start = 0;
      // At most five separators are used, so the sixth text keeps any further 0x1E. With fewer,
      // the missing texts are empty: "a", 0x1E, "b" gives "a", "b" and four empty texts.
      while (f.size() < 5) {
        const std::size_t sep = text.find('\x1e', start);
        if (sep == std::string_view::npos) break;
        f.push_back(text.substr(start, sep - start));
        start = sep + 1;
      }
      f.push_back(text.substr(start));
      while (f.size() < 6) f.push_back({});
      base::Result<HelpRequestText> got = CleanHelp(f[0], f[1], f[2], f[3], f[4], f[5]);
      if (!got) {
        CheckRefusal(got.error());
        break;
      }
      CheckLine(got->first_name);
      CheckLine(got->last_name);
      CheckLine(got->phone);
      CheckLine(got->email);
      CheckBlock(got->description);
      // The user name is cut after cleaning, so it may end with the space before a cut word.
      CheckLine(base::TrimRightSpace(got->windows_user));
      // The expected value is worked out again from the raw sixth text, which shows that the cut
      // takes the first 120 characters of the cleaned line.
      Require(got->windows_user == base::FirstRunes(CleanLine(f[5]), 120));
      Require(!got->first_name.empty() && base::RuneCount(got->first_name) <= 60);
      Require(!got->last_name.empty() && base::RuneCount(got->last_name) <= 60);
      Require(!got->phone.empty() || !got->email.empty());
      Require(got->phone.empty() || ValidPhone(got->phone));
      Require(got->email.empty() || ValidEmail(got->email));
      Require(base::RuneCount(got->description) >= 5 && base::RuneCount(got->description) <= 2000);
      Require(base::RuneCount(got->windows_user) <= 120);
      // Accepted texts are passed through once more. The tray and the service both run these
      // rules, so the second pass must accept and keep what the first let through.
      base::Result<HelpRequestText> again =
          CleanHelp(got->first_name, got->last_name, got->phone, got->email, got->description,
                    got->windows_user);
      Require(again.has_value());
      // The Windows user is the one exception: 119 letters, a space and another word are cut to
      // end with the space, which the second cleaning removes. It is checked apart, then put back
      // so that the whole structs can be compared.
      Require(again->windows_user == base::TrimRightSpace(got->windows_user));
      again->windows_user = got->windows_user;
      Require(*again == *got);
      break;
    }
    case 1: {
      // Gives 0 to 7, so that 6 and 7 exercise the refusal of ratings above 5.
      const std::uint32_t rating = arg % 8;
      base::Result<std::string> got = CleanHelpReply(text, rating);
      if (!got) {
        CheckRefusal(got.error());
        break;
      }
      CheckBlock(*got);
      Require(rating <= 5 && base::RuneCount(*got) <= (rating == 0 ? 2000u : 1000u));
      Require(rating != 0 || !got->empty());
      break;
    }
    case 2: {
      // The low bit chooses line or block and the other seven give a limit of 0 to 127: an `arg`
      // of 41 means a line cut to 20 characters.
      const bool single = arg & 1;
      const std::size_t limit = arg >> 1;
      const std::string got = CleanHelpUpdateText(text, limit, single);
      // CheckLine and CheckBlock would be too strict here, since the cut may leave a blank at the
      // end.
      Require(base::ValidUTF8(got) && base::RuneCount(got) <= limit);
      break;
    }
    case 3: {
      // Any bytes at all must give a well-formed result, and cleaning that result again must
      // change nothing.
      const std::string line = CleanLine(text);
      CheckLine(line);
      Require(CleanLine(line) == line);
      const std::string block = CleanBlock(text);
      CheckBlock(block);
      Require(CleanBlock(block) == block);
      (void)ValidHelpValidationID(text);
      break;
    }
  }
  return 0;
}
