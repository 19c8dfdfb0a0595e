// libFuzzer target: the clipboard's text as the session's user leaves it (any UTF-16 units,
// unpaired surrogates and NULs included), read for the technician and written back. Built only
// with VLS_FUZZ.
//
// Properties: the text read is UTF-8 that encodes back to itself, stops at the first NUL and
// holds at most the units read; written to the clipboard and read again it is the same text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/internal/platform/clipboard.hpp"
#include "agent/internal/session/input/clipboard_text.hpp"
#include "base/utf16.hpp"

namespace {

using namespace vls;

// A clipboard holding units, read as the system reads a CF_UNICODETEXT block: up to its first
// NUL and at most the units asked for.
class UnitsClipboard final : public platform::Clipboard {
 public:
  explicit UnitsClipboard(std::u16string units) : units_(std::move(units)) {}
  bool Open() override { return true; }
  void Close() override {}
  bool HasText() override { return true; }
  base::Result<std::optional<std::u16string>> Text(size_t max_units) override {
    std::u16string text = units_.substr(0, std::min(units_.find(u'\0'), max_units));
    return std::optional<std::u16string>(std::move(text));
  }
  base::Error Replace(std::u16string_view units) override {
    if (units.empty() || units.back() != u'\0') __builtin_trap();
    units_ = std::u16string(units);
    return {};
  }
  uint32_t SequenceNumber() override { return 1; }

 private:
  std::u16string units_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  UnitsClipboard clipboard(units);
  base::Result<std::string> text = session::ReadClipboard(clipboard);
  if (!text) __builtin_trap();
  if (text->find('\0') != std::string::npos) __builtin_trap();
  if (base::DecodeUTF16(base::EncodeUTF16(*text)) != *text) __builtin_trap();
  const std::u16string read = base::EncodeUTF16(*text);
  if (read.size() > units.size() || read.size() > session::kMaxClipboardUnits) __builtin_trap();

  if (session::WriteClipboard(clipboard, *text)) __builtin_trap();
  base::Result<std::string> again = session::ReadClipboard(clipboard);
  if (!again || *again != *text) __builtin_trap();
  return 0;
}
