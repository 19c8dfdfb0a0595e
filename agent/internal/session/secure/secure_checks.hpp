// The field rules of the secure worker's protocol, applied by both ends: the worker checks what
// it is sent, the service checks what it sends and what it gets back, and the service's desktop
// broker checks a session's request before forwarding it.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent/internal/session/secure/secure_messages.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"
#include "shared/protocol/stream_input.hpp"

namespace vls::session {

// The error codes of SecureResponse::error.
namespace secure_error {
inline constexpr std::string_view kInvalidRequest = "invalid_request";
inline constexpr std::string_view kControlDenied = "control_denied";
inline constexpr std::string_view kStaleDesktop = "stale_desktop";
inline constexpr std::string_view kCaptureFailed = "capture_failed";
inline constexpr std::string_view kFrameTooLarge = "frame_too_large";
inline constexpr std::string_view kSessionEnded = "session_ended";
inline constexpr std::string_view kBannerUnavailable = "banner_unavailable";
inline constexpr std::string_view kWorkerUnavailable = "worker_unavailable";
}  // namespace secure_error

// The largest tiles frame a response carries: its base64 text then leaves 1024 bytes of the
// "r" frame's 16 MiB for the other members.
inline constexpr size_t kMaxSecureFrame = 12'582'144;

extern const base::Error errInvalidSession;                // "invalid session"
extern const base::Error errInvalidDisplayName;            // "invalid display name"
extern const base::Error errInvalidCaptureOptions;         // "invalid capture options"
extern const base::Error errUnexpectedArea;                // "unexpected area"
extern const base::Error errInvalidInputRequest;           // "invalid input request"
extern const base::Error errInvalidDefaultInputRequest;    // "invalid default input request"
extern const base::Error errInvalidDefaultInput;           // "invalid default input"
extern const base::Error errInvalidStatusRequest;          // "invalid status request"
extern const base::Error errUnexpectedInput;               // "unexpected input"
extern const base::Error errInvalidReleaseRequest;         // "invalid release request"
extern const base::Error errInvalidDefaultReleaseRequest;  // "invalid default release request"
extern const base::Error errInvalidSecureOperation;        // "invalid secure operation"
extern const base::Error errInvalidInput;                  // "invalid input"
extern const base::Error errInvalidSecureInput;            // "invalid secure input"
extern const base::Error errInvalidSecureResponse;         // "invalid secure response"
extern const base::Error errUnexpectedSecureFrame;         // "unexpected secure frame"
extern const base::Error errInvalidSecureError;            // "invalid secure error"
extern const base::Error errSecureWorkerUnavailable;       // "secure worker unavailable"

// A session id other than 0 and 4294967295; names of at most 512 bytes without a control
// character (U+0000 to U+001F, U+007F to U+009F); empty names pass.
base::Error validateSecureConfig(const SecureConfig& cfg);

// The rules of the operations, the first failed one giving its error: the capture options'
// ranges, "area" only with "dinput", then the operation's own fields (its event through
// secureInput).
base::Error ValidateSecureRequest(const SecureRequest& req);

// The event as a viewer's input, written back to JSON and parsed again with every rule of
// viewer input, and of one of the types "pm", "pb", "wh", "kd", "ku", "tx", "rel". The parsed
// event is what gets injected.
base::Result<protocol::InputMessage> secureInput(const protocol::InputMessage& input);

// What the service accepts from the worker: an epoch, a known cursor, a frame only with an
// active desktop and no end or error, an error code of lower-case letters and "_", at most 64
// bytes.
base::Error validateSecureResponse(const SecureResponse& resp);

}  // namespace vls::session
