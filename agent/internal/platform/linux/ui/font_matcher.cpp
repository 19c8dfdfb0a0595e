/*
 * Turns a family, weight and slant into a font file: it builds a fontconfig pattern, lets the
 * configuration rewrite it and asks for the best match. Find also sorts the other fonts against
 * that same pattern, and FallbackFor later walks the kept list in order without a new query. Both
 * read their answer through FileOf, which copies the strings out so that a result does not depend
 * on the pattern it came from.
 */
#include "agent/internal/platform/linux/ui/font_matcher.hpp"

#include <algorithm>
#include <string>

namespace vls::platform {
namespace {

constexpr const char* kDefaultFamily = "sans-serif";

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

std::optional<FontFile> FileOf(FcPattern* p) {
  FcChar8* path = nullptr;
  // The path is the one field a result cannot do without; a missing index stays 0 and a missing
  // family stays empty.
  if (FcPatternGetString(p, FC_FILE, 0, &path) != FcResultMatch) return std::nullopt;
  FontFile file{reinterpret_cast<const char*>(path), 0, {}};
  int index = 0;
  if (FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch) file.index = index;
  FcChar8* family = nullptr;
  if (FcPatternGetString(p, FC_FAMILY, 0, &family) == FcResultMatch) {
    file.family = reinterpret_cast<const char*>(family);
  }
  return file;
}

}  // namespace

base::Result<FontMatch> FontMatch::Find(std::string_view family, int weight, bool italic) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return base::Fail(base::New("fontconfig: out of memory"));
  const std::string name = family.empty() ? kDefaultFamily : std::string(family);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  // Appended after the requested name and bound weakly, so the default only counts behind it.
  FcPatternAddWeak(
      pattern.get(), FC_FAMILY,
      FcValue{.type = FcTypeString, .u = {.s = reinterpret_cast<const FcChar8*>(kDefaultFamily)}},
      FcTrue);
  // Zero and negative weights become 400, and 1200 becomes 1000, before the conversion to
  // fontconfig's own scale.
  FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                      FcWeightFromOpenType(weight <= 0 ? 400 : std::min(weight, 1000)));
  FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) {
    return base::Fail(base::New("fontconfig: no configuration"));
  }
  // Matching and sorting both expect a pattern that has been through the configuration and then
  // the defaults, in this order.
  FcDefaultSubstitute(pattern.get());

  FcResult result = FcResultNoMatch;
  const Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  std::optional<FontFile> primary = match ? FileOf(match.get()) : std::nullopt;
  if (!primary) return base::Fail(base::New("fontconfig: no font for \"" + name + "\""));

  FontMatch found;
  found.primary_ = std::move(*primary);
  // FcTrue trims fonts that add no characters to those before them. A failed sort is not an error:
  // the match stands and FallbackFor then answers nothing.
  FcFontSet* sorted = FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result);
  if (sorted) found.fallbacks_.reset(sorted, FontSetDeleter{});
  return found;
}

std::optional<FontFile> FontMatch::FallbackFor(char32_t code_point) const {
  if (!fallbacks_) return std::nullopt;
  for (int i = 0; i < fallbacks_->nfont; ++i) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(fallbacks_->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) {
      continue;
    }
    if (FcCharSetHasChar(charset, code_point)) return FileOf(fallbacks_->fonts[i]);
  }
  return std::nullopt;
}

}  // namespace vls::platform
