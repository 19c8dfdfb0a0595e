/*
 * Compresses a rectangle of BGRX pixels through TurboJPEG into a buffer the encoder owns, then
 * copies the finished image to the caller. The factory opens the compressor handle and hands it to
 * the encoder, which releases it together with the buffer. Each encode makes the buffer large
 * enough for the worst case before it compresses, because the library is told not to allocate.
 */
#include "agent/internal/session/encode/jpeg_encoder.hpp"

#include <turbojpeg.h>

namespace vls::session {
namespace {

constexpr int kSubsampling = TJSAMP_420;

class TurboJpegEncoder final : public JpegEncoder {
 public:
  explicit TurboJpegEncoder(tjhandle handle) : handle_(handle) {}
  ~TurboJpegEncoder() override {
    tjFree(buffer_);
    tjDestroy(handle_);
  }
  TurboJpegEncoder(const TurboJpegEncoder&) = delete;
  TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

  base::Error encode(const std::uint8_t* pixels, std::ptrdiff_t stride, int w, int h, int quality,
                     protocol::ByteBuffer& out) override {
    // The worst case of the image, so that TurboJPEG never reallocates behind our back.
    const unsigned long need = tjBufSize(w, h, kSubsampling);
    if (need == static_cast<unsigned long>(-1)) return base::New("encodage JPEG : taille invalide");
    if (capacity_ < need) {
      tjFree(buffer_);
      buffer_ = tjAlloc(static_cast<int>(need));
      // Capacity falls to 0 when the allocation fails, so the next call tries again instead of
      // using a null buffer.
      capacity_ = buffer_ != nullptr ? need : 0;
      if (buffer_ == nullptr) return base::New("encodage JPEG : mémoire insuffisante");
    }
    // Both locals are passed by address: size goes in as the room available and comes back as the
    // length of the image.
    unsigned char* jpeg = buffer_;
    unsigned long size = capacity_;
    if (tjCompress2(handle_, pixels, w, static_cast<int>(stride), h, TJPF_BGRX, &jpeg, &size,
                    kSubsampling, quality, TJFLAG_NOREALLOC) != 0) {
      return base::Errorf("encodage JPEG : {}", tjGetErrorStr2(handle_));
    }
    out.assign(jpeg, jpeg + size);
    return {};
  }

 private:
  tjhandle handle_;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<JpegEncoder>> newTurboJpegEncoder() {
  tjhandle handle = tjInitCompress();
  if (handle == nullptr)
    return base::Fail(base::Errorf("encodage JPEG : {}", tjGetErrorStr2(nullptr)));
  return std::unique_ptr<JpegEncoder>(std::make_unique<TurboJpegEncoder>(handle));
}

}  // namespace vls::session
