// VLS_CAPTURE: "gdi" keeps desktop duplication off, so that every capture is a GDI copy. Read
// once per process, at the first call.
#pragma once

#include <string_view>

namespace vls::session {

inline constexpr std::string_view kCaptureVariable = "VLS_CAPTURE";

// Whether the value of VLS_CAPTURE asks for GDI only (exactly "gdi").
constexpr bool GdiOnlyValue(std::string_view value) { return value == "gdi"; }

// Whether this process captures with GDI only.
bool GdiOnlyCapture();

}  // namespace vls::session
