// Layout values (doubles) turned into the integers the system takes. Out-of-range and NaN
// values are limited rather than converted undefinedly: no window passes them, but a bad number
// must not become undefined behaviour.
#pragma once

#include <cstdint>

#include "agent/internal/platform/ui_types.hpp"
#include "agent/internal/winui/canvas.hpp"

namespace vls::winui {

// Truncated towards zero; NaN gives 0, values beyond the int32 range its limit.
std::int32_t TruncPixel(double v);
// Rounded half away from zero, limited as TruncPixel.
std::int32_t RoundPixel(double v);
// The integer rectangle (trunc X, trunc Y, trunc(X + W), trunc(Y + H)).
platform::WinRect TruncRect(const Rect& r);

}  // namespace vls::winui
