// Which font files a font request is drawn from, as fontconfig decides: the file it matches for
// the family, weight and slant, and the order of the other files to take a character from when
// that one lacks it (fontconfig's sorted list, each with its character set).
//
// A family that no file has falls back to the sans-serif default, as Windows maps an unknown
// face to its default one; the family of the file chosen is what GetTextFace answers.
#pragma once

#include <fontconfig/fontconfig.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vls::platform {

struct FontFile {
  std::string path;
  int index = 0;       // the face within the file
  std::string family;  // as the file names it, e.g. "DejaVu Sans"
  friend bool operator==(const FontFile&, const FontFile&) = default;
};

class FontMatch {
 public:
  // `weight`: 1 to 1000 as in CreateFont (0 is 400); fails when fontconfig finds no file.
  static base::Result<FontMatch> Find(std::string_view family, int weight, bool italic);

  const FontFile& Primary() const { return primary_; }
  // The first file of the fallback order whose character set has `code_point`.
  std::optional<FontFile> FallbackFor(char32_t code_point) const;

 private:
  struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
  };
  FontFile primary_;
  std::shared_ptr<FcFontSet> fallbacks_;
};

}  // namespace vls::platform
