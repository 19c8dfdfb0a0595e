/*
 * Turns asynchronous streams into blocking calls, and can put bytes already read back in front of
 * a stream. Read and Write start one operation through RunBlocking, hand it a way to cancel, and
 * pass failures through IoError. Each operation holds its own reference to the stream, so dropping
 * the last Conn doesn't destroy a stream still in use.
 */
#include "agent/internal/netpath/stream.hpp"

#include <boost/asio/error.hpp>
#include <cstring>

#include "agent/internal/netpath/io.hpp"

namespace vls::netpath {

namespace asio = boost::asio;
using boost::system::error_code;

const base::Error ErrEOF = base::New("EOF");

base::Error IoError(const base::Context& ctx, const error_code& ec) {
  // Both conditions are needed: an abort while the context is still live keeps its own text, and
  // so does a real network error that arrives just as the context ends.
  if (base::Error err = ctx.Err(); err && ec == asio::error::operation_aborted) return err;
  if (ec == asio::error::eof) return ErrEOF;
  return base::New(ec.message());
}

base::Result<size_t> Conn::Read(const base::Context& ctx, std::span<char> buffer) const {
  if (buffer.empty()) return size_t{0};
  size_t n = 0;
  auto s = stream_;
  error_code ec = RunBlocking(
      ctx,
      [s, buffer](auto done) {
        s->AsyncReadSome(asio::buffer(buffer.data(), buffer.size()),
                         [done](error_code ec, size_t n) { done(ec, n); });
      },
      [s] { s->Cancel(); }, &n);
  if (ec) return base::Fail(IoError(ctx, ec));
  return n;
}

base::Error Conn::Write(const base::Context& ctx, std::string_view data) const {
  // One write may take only part of the data: if 4 of 10 bytes go out, the next round sends the
  // other 6. On failure the caller isn't told how many bytes were already sent. Empty data
  // succeeds without touching the stream.
  while (!data.empty()) {
    size_t n = 0;
    auto s = stream_;
    error_code ec = RunBlocking(
        ctx,
        [s, data](auto done) {
          s->AsyncWriteSome(asio::buffer(data.data(), data.size()),
                            [done](error_code ec, size_t n) { done(ec, n); });
        },
        [s] { s->Cancel(); }, &n);
    if (ec) return IoError(ctx, ec);
    data.remove_prefix(n);
  }
  return {};
}

void Conn::Close() const {
  if (!stream_) return;
  auto s = stream_;
  // Closing is posted because streams are used on the network thread only. The lambda holds the
  // stream, not this Conn, which may be gone by then.
  asio::post(NetworkIo(), [s] { s->Close(); });
}

std::string Conn::LocalAddr() const { return stream_ ? stream_->LocalAddr() : std::string(); }
std::string Conn::RemoteAddr() const { return stream_ ? stream_->RemoteAddr() : std::string(); }

namespace {

class BufferedStream final : public AsyncStream {
 public:
  BufferedStream(std::shared_ptr<AsyncStream> inner, std::string prefix)
      : inner_(std::move(inner)), prefix_(std::move(prefix)) {}

  asio::any_io_executor get_executor() override { return inner_->get_executor(); }

  void AsyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override {
    if (offset_ < prefix_.size()) {
      // A read never mixes the two sources: with a 5-byte prefix and a 3-byte buffer, reads give 3
      // bytes, then 2, and only then go to the inner stream.
      size_t n = std::min(buffer.size(), prefix_.size() - offset_);
      std::memcpy(buffer.data(), prefix_.data() + offset_, n);
      offset_ += n;
      if (offset_ == prefix_.size()) {
        prefix_.clear();
        offset_ = 0;
      }
      // Asio callers expect a handler never to run inside the call that started the operation, so
      // even ready bytes are reported through the executor.
      asio::post(get_executor(), [h = std::move(handler), n]() mutable {
        std::move(h)(boost::system::error_code(), n);
      });
      return;
    }
    inner_->AsyncReadSome(buffer, std::move(handler));
  }
  void AsyncWriteSome(asio::const_buffer buffer, IoHandler handler) override {
    inner_->AsyncWriteSome(buffer, std::move(handler));
  }
  void Cancel() override { inner_->Cancel(); }
  void Close() override { inner_->Close(); }
  std::string LocalAddr() const override { return inner_->LocalAddr(); }
  std::string RemoteAddr() const override { return inner_->RemoteAddr(); }

 private:
  std::shared_ptr<AsyncStream> inner_;
  std::string prefix_;
  size_t offset_ = 0;
};

}  // namespace

std::shared_ptr<AsyncStream> NewBufferedStream(std::shared_ptr<AsyncStream> inner,
                                               std::string prefix) {
  if (prefix.empty()) return inner;
  return std::make_shared<BufferedStream>(std::move(inner), std::move(prefix));
}

}  // namespace vls::netpath
