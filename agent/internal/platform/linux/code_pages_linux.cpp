#include "agent/internal/platform/linux/code_pages_linux.hpp"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

constexpr char16_t kReplacementCharacter = u'\uFFFD';

// An iconv descriptor, closed on every way out.
class IconvHandle {
 public:
  explicit IconvHandle(iconv_t cd) : cd_(cd) {}
  ~IconvHandle() {
    if (valid()) ::iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

std::string IconvName(uint32_t code_page) {
  if (code_page == 65001) return "UTF-8";
  return "CP" + std::to_string(code_page);
}

// The code page of a REG_SZ such as "850"; nullopt when it holds no plain decimal number.
std::optional<uint32_t> ParseCodePage(std::string_view text) {
  uint32_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number == 0) return std::nullopt;
  return number;
}

class LinuxCodePages final : public CodePages {
 public:
  explicit LinuxCodePages(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}

  uint32_t OemCodePage() const override {
    auto key = registry_->OpenKey(RootKey::kLocalMachine, kCodePageKeyPath, KeyAccess::kQueryValue);
    if (!key) return kDefaultOemCodePage;
    auto text = (*key)->GetStringValue(kOemCodePageValue);
    if (!text) return kDefaultOemCodePage;
    return ParseCodePage(*text).value_or(kDefaultOemCodePage);
  }

  base::Result<std::u16string> OemToUtf16(std::string_view bytes) const override {
    return ConvertCodePageToUtf16(OemCodePage(), bytes);
  }

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace

base::Result<std::u16string> ConvertCodePageToUtf16(uint32_t code_page, std::string_view bytes) {
  IconvHandle cd(::iconv_open("UTF-16LE", IconvName(code_page).c_str()));
  if (!cd.valid()) {
    // EINVAL: iconv does not know the code page, which is what MultiByteToWideChar reports as
    // ERROR_INVALID_PARAMETER.
    if (errno == EINVAL) return base::Fail(ErrInvalidParameter);
    return base::Fail(FromErrno(errno, "conversion de la page de codes"));
  }
  if (bytes.empty()) return std::u16string();

  std::u16string text;
  // Every byte gives at most one UTF-16 unit in a single-byte code page; multi-byte ones give
  // fewer. Two units per byte leaves room for any of them.
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in_ptr = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  auto flush = [&] {
    size_t produced = out.size() - out_left;
    for (size_t i = 0; i + 1 < produced; i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(out[i]) |
                                           (static_cast<unsigned char>(out[i + 1]) << 8)));
    }
    out_ptr = out.data();
    out_left = out.size();
  };
  while (in_left > 0) {
    size_t rc = ::iconv(cd.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    if (rc != static_cast<size_t>(-1)) break;
    int error = errno;
    flush();
    if (error == E2BIG) continue;
    if (error == EILSEQ || error == EINVAL) {
      // A byte the code page does not define (or a sequence cut short at the end) becomes the
      // replacement character, as MultiByteToWideChar gives without MB_ERR_INVALID_CHARS.
      text.push_back(kReplacementCharacter);
      ++in_ptr;
      --in_left;
      ::iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      continue;
    }
    return base::Fail(FromErrno(error, "conversion de la page de codes"));
  }
  // Stateful code pages may have a last shift sequence to write.
  ::iconv(cd.get(), nullptr, nullptr, &out_ptr, &out_left);
  flush();
  return text;
}

std::shared_ptr<CodePages> NewLinuxCodePages(std::shared_ptr<Registry> registry) {
  return std::make_shared<LinuxCodePages>(std::move(registry));
}

}  // namespace vls::platform
