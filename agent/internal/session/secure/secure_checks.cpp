/*
 * Applies the field rules to the secure worker's config, requests and responses. The validators
 * return at the first broken rule, so the order of the tests decides which error a caller sees.
 * The event inside an "input" or "dinput" request goes through secureInput, which rebuilds it with
 * the viewer input parser and then limits its type. Nothing is remembered between calls.
 */
#include "agent/internal/session/secure/secure_checks.hpp"

#include <array>

#include "shared/protocol/cursor_names.hpp"

namespace vls::session {

// A const at namespace scope has internal linkage by default; the extern declarations in the
// header are what let other files refer to these objects.
const base::Error errInvalidSession = base::New("invalid session");
const base::Error errInvalidDisplayName = base::New("invalid display name");
const base::Error errInvalidCaptureOptions = base::New("invalid capture options");
const base::Error errUnexpectedArea = base::New("unexpected area");
const base::Error errInvalidInputRequest = base::New("invalid input request");
const base::Error errInvalidDefaultInputRequest = base::New("invalid default input request");
const base::Error errInvalidDefaultInput = base::New("invalid default input");
const base::Error errInvalidStatusRequest = base::New("invalid status request");
const base::Error errUnexpectedInput = base::New("unexpected input");
const base::Error errInvalidReleaseRequest = base::New("invalid release request");
const base::Error errInvalidDefaultReleaseRequest = base::New("invalid default release request");
const base::Error errInvalidSecureOperation = base::New("invalid secure operation");
const base::Error errInvalidInput = base::New("invalid input");
const base::Error errInvalidSecureInput = base::New("invalid secure input");
const base::Error errInvalidSecureResponse = base::New("invalid secure response");
const base::Error errUnexpectedSecureFrame = base::New("unexpected secure frame");
const base::Error errInvalidSecureError = base::New("invalid secure error");
const base::Error errSecureWorkerUnavailable = base::New("secure worker unavailable");

namespace {

// Counted in bytes: a name made of two-byte letters reaches the limit at 256 of them.
constexpr size_t kMaxDisplayName = 512;
constexpr size_t kMaxErrorCode = 64;
// Types that parse as viewer input but are not listed, such as "ack" or "keyframe", are refused by
// secureInput.
constexpr std::array<std::string_view, 7> kSecureInputTypes = {"pm", "pb", "wh", "kd",
                                                               "ku", "tx", "rel"};

// U+0000 to U+001F and U+007F are single bytes; U+0080 to U+009F are 0xC2 followed by 0x80 to
// 0x9F, a pair that no other character's UTF-8 contains.
bool hasControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for a control character
    // below 0x20; the cast prevents that.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // The bound keeps text[i + 1] inside the view. "PC\xC2\x85" is refused at i = 2, while
    // "PC\xC2\xA0" passes because 0xA0 lies above 0x9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool validDisplayName(std::string_view name) {
  return name.size() <= kMaxDisplayName && !hasControlCharacter(name);
}

// No capture option set: what every operation but "capture" requires.
bool noCaptureOptions(const SecureRequest& req) {
  // Screen -1 is in range for a capture but counts as an option set here, so "status" with screen
  // -1 is refused.
  return !req.keyframe && req.level == 0 && req.screen == 0 && !req.local_cursor;
}

bool validArea(const std::vector<std::int64_t>& area) {
  // The size comes first because the four elements are read by index below.
  if (area.size() != 4) return false;
  auto within = [](std::int64_t v, std::int64_t low, std::int64_t high) {
    return v >= low && v <= high;
  };
  // The first two values may be negative, the last two start at 1. These bounds also let the
  // engine narrow the values to int32_t without loss.
  return within(area[0], -65535, 65535) && within(area[1], -65535, 65535) &&
         within(area[2], 1, 65535) && within(area[3], 1, 65535);
}

// An empty code passes, which is how a response without an error gets through. The length is
// checked by validateSecureResponse.
bool isErrorCode(std::string_view code) {
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

}  // namespace

base::Error validateSecureConfig(const SecureConfig& cfg) {
  // On Windows, session 0 belongs to the services, and 0xFFFFFFFF is what the system reports when
  // no session is attached to the console.
  if (cfg.session_id == 0 || cfg.session_id == 0xFFFFFFFFu) return errInvalidSession;
  if (!validDisplayName(cfg.technician_name) || !validDisplayName(cfg.device_name)) {
    return errInvalidDisplayName;
  }
  return {};
}

base::Error ValidateSecureRequest(const SecureRequest& req) {
  if (req.level < 0 || req.level > 4 || req.screen < -1 || req.screen > 15) {
    return errInvalidCaptureOptions;
  }
  // Past this line a non-empty area implies "dinput", so the other operations need no area test of
  // their own.
  if (!req.area.empty() && req.op != "dinput") return errUnexpectedArea;
  const bool hasInput = req.input.has_value();
  if (req.op == "input") {
    // The presence test must come before *req.input is read. Epoch 0 is refused because the engine
    // numbers its epochs from 1.
    if (!hasInput || req.epoch == 0 || !noCaptureOptions(req)) return errInvalidInputRequest;
    return base::ErrorOf(secureInput(*req.input));
  }
  if (req.op == "dinput") {
    if (!hasInput || req.epoch != 0 || !noCaptureOptions(req) || !validArea(req.area)) {
      return errInvalidDefaultInputRequest;
    }
    base::Result<protocol::InputMessage> input = secureInput(*req.input);
    // A failed parse and a refused type give the same error here, unlike "input". "rel" passes
    // secureInput but is refused for this operation; "drelease" is the request that releases.
    if (!input || input->t == "rel") return errInvalidDefaultInput;
    return {};
  }
  if (req.op == "status") {
    if (hasInput || !noCaptureOptions(req) || req.epoch != 0) return errInvalidStatusRequest;
    return {};
  }
  // The epoch is left unchecked, and the capture options have already passed their ranges above.
  if (req.op == "capture") return hasInput ? errUnexpectedInput : base::Error();
  if (req.op == "release") {
    if (hasInput || !noCaptureOptions(req)) return errInvalidReleaseRequest;
    return {};
  }
  if (req.op == "drelease") {
    if (hasInput || req.epoch != 0 || !noCaptureOptions(req)) {
      return errInvalidDefaultReleaseRequest;
    }
    return {};
  }
  // Names are compared exactly, so "Status" and an empty operation end here too.
  return errInvalidSecureOperation;
}

base::Result<protocol::InputMessage> secureInput(const protocol::InputMessage& input) {
  base::Result<std::string> text = base::json::Marshal(input);
  // A failed write and a failed parse are reported alike; the underlying error is dropped.
  if (!text) return base::Fail(errInvalidInput);
  base::Result<protocol::InputMessage> parsed = protocol::ParseInput(*text);
  if (!parsed) return base::Fail(errInvalidInput);
  for (std::string_view type : kSecureInputTypes) {
    if (parsed->t == type) return parsed;
  }
  return base::Fail(errInvalidSecureInput);
}

base::Error validateSecureResponse(const SecureResponse& resp) {
  if (resp.epoch == 0 || resp.error.size() > kMaxErrorCode) return errInvalidSecureResponse;
  // An empty cursor is accepted and means that the response names none.
  if (!resp.cursor.empty() && !protocol::IsCursorName(resp.cursor)) {
    return errInvalidSecureResponse;
  }
  // This runs before the spelling of the code is checked: a frame sent with the error "Stale"
  // gives errUnexpectedSecureFrame, not errInvalidSecureError.
  if (!resp.frame.empty() && (!resp.active || resp.terminated || !resp.error.empty())) {
    return errUnexpectedSecureFrame;
  }
  if (!isErrorCode(resp.error)) return errInvalidSecureError;
  return {};
}

}  // namespace vls::session
