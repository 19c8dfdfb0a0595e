// Fuzz target: the two code normalisers. An accepted code must be made of its alphabet and be
// its own normal form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/protocol/codes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vls::protocol;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto code = NormalizeAssistedCode(text)) {
    if (code->size() != kAssistedCodeLength) std::abort();
    for (const char c : *code) {
      if (c < '0' || c > '9') std::abort();
    }
    if (NormalizeAssistedCode(*code) != code) std::abort();
  }

  const vls::base::Result<std::string> setup = NormalizeSetupCode(text);
  if (setup) {
    if (setup->size() != kSetupCodeLength) std::abort();
    for (const char c : *setup) {
      if (kSetupCodeAlphabet.find(c) == std::string_view::npos) std::abort();
    }
    const vls::base::Result<std::string> again = NormalizeSetupCode(*setup);
    if (!again || *again != *setup) std::abort();
  } else if (setup.error() != ErrSetupCodeMalformed) {
    std::abort();
  }
  return 0;
}
