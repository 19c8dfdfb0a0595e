// The H.264 encoder transform of the Linux backend, over openh264 (openh264_encoder_linux.hpp).
//
// Synchronous form: the caller pulls. ProcessInput encodes the picture at once and keeps its
// access unit; until ProcessOutput has taken it, ProcessInput answers MF_E_NOTACCEPTING, and
// ProcessOutput without one answers MF_E_TRANSFORM_NEED_MORE_INPUT. The caller provides the
// output sample (its buffer must hold the unit: MF_E_BUFFERTOOSMALL otherwise).
//
// Asynchronous form: MF_TRANSFORM_ASYNC is 1, and nothing is accepted before the caller sets
// MF_TRANSFORM_ASYNC_UNLOCK (MF_E_TRANSFORM_ASYNC_LOCKED). Its own thread encodes; it asks for
// each picture with a need-input event (the first at start of stream, each next one once the
// previous picture's unit has been taken) and announces each unit with a have-output event,
// and ProcessOutput hands out samples it provides itself. Input that was not asked for is
// MF_E_NOTACCEPTING. Shutdown ends the thread and makes GetEvent fail
// with MF_E_SHUTDOWN.
//
// Both take the output type first (H.264, a frame size of even sides of 16 or more, a frame
// rate, a profile of 66, 77 or 100), then the NV12 input type of the same size
// (MF_E_TRANSFORM_TYPE_NOT_SET before the output type, MF_E_INVALIDMEDIATYPE for another
// format or size). The encoder is made when the input type is set; the sequence header (SPS and
// PPS) is then on the current output type. Codec properties: low latency, constant bitrate
// (E_INVALIDARG for another mode), no B pictures (E_INVALIDARG for more), the GOP, the
// quality/speed trade-off, the mean bitrate (taken at once, without a restart, while streaming),
// the buffer size and the forced key frame are accepted; openh264 cannot move its QP bounds
// without restarting on an IDR, so the two QP properties answer E_NOTIMPL.
#pragma once

#include <memory>

#include "agent/internal/platform/media_foundation.hpp"

namespace vls::platform {

std::shared_ptr<MfTransform> NewOpenh264Transform(bool asynchronous);

}  // namespace vls::platform
