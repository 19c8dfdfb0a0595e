// The one stream abstraction of the network path: a connected byte stream that may be a TCP
// socket, a connection through an HTTP CONNECT proxy (whose first bytes may have been read
// ahead with the proxy's reply), or the WebSocket tunnel seen as a byte stream. TLS and
// WebSocket layers run over any of them.
//
// Two faces:
// - `AsyncStream`, type-erased asynchronous reads and writes for Asio and Beast layers
//   (`StreamRef` adapts it to Asio's AsyncReadStream/AsyncWriteStream concepts, so
//   asio::ssl::stream<StreamRef> and beast::websocket::stream<...> layer over it). Every
//   AsyncStream lives on the network I/O context (io.hpp): its operations are started, and
//   their handlers run, on that context's thread only.
// - `Conn`, the blocking face for the agent's logic: Read and Write take a context and return
//   promptly when it ends (the pending operation is cancelled). Conn is a cheap handle: copies
//   share the stream, which lives until the last copy and every pending operation are gone.
//   One reader and one writer may use a Conn at once, from any threads except the network
//   I/O thread; Close may be called from any thread, at any time, any number of times.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::netpath {

using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, size_t)>;

// The end of the stream: the peer closed its side.
extern const base::Error ErrEOF;  // "EOF"

class AsyncStream {
 public:
  virtual ~AsyncStream() = default;
  virtual boost::asio::any_io_executor get_executor() = 0;
  // Reads at least one byte into `buffer` (or fails; boost::asio::error::eof at the end).
  virtual void AsyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
  // Writes at least one byte of `buffer` (or fails).
  virtual void AsyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) = 0;
  // Ends the pending operations with operation_aborted; the stream stays usable.
  virtual void Cancel() = 0;
  // Closes the stream; pending operations end with an error. Idempotent.
  virtual void Close() = 0;
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
};

// An AsyncStream as an Asio stream (reads and writes use the first non-empty buffer).
class StreamRef {
 public:
  using executor_type = boost::asio::any_io_executor;
  using lowest_layer_type = StreamRef;
  explicit StreamRef(std::shared_ptr<AsyncStream> stream) : stream_(std::move(stream)) {}

  executor_type get_executor() { return stream_->get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }
  AsyncStream& stream() { return *stream_; }
  const std::shared_ptr<AsyncStream>& shared() const { return stream_; }

  template <typename MutableBufferSequence, typename Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    boost::asio::mutable_buffer first = FirstBuffer<boost::asio::mutable_buffer>(buffers);
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [s = stream_, first](auto handler) { s->AsyncReadSome(first, std::move(handler)); }, token);
  }
  template <typename ConstBufferSequence, typename Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    boost::asio::const_buffer first = FirstBuffer<boost::asio::const_buffer>(buffers);
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [s = stream_, first](auto handler) { s->AsyncWriteSome(first, std::move(handler)); },
        token);
  }

 private:
  template <typename B, typename Seq>
  static B FirstBuffer(const Seq& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      B b(*it);
      if (b.size() > 0) return b;
    }
    return B();
  }
  std::shared_ptr<AsyncStream> stream_;
};

class Conn {
 public:
  Conn() = default;
  explicit Conn(std::shared_ptr<AsyncStream> stream) : stream_(std::move(stream)) {}

  explicit operator bool() const { return stream_ != nullptr; }

  // Reads at least one byte: the count, ErrEOF at the end of the stream, the context's error
  // when it ends first, or the stream's error.
  base::Result<size_t> Read(const base::Context& ctx, std::span<char> buffer) const;
  // Writes all of `data`, or fails as Read does.
  base::Error Write(const base::Context& ctx, std::string_view data) const;
  void Close() const;
  std::string LocalAddr() const;
  std::string RemoteAddr() const;

  const std::shared_ptr<AsyncStream>& stream() const { return stream_; }

 private:
  std::shared_ptr<AsyncStream> stream_;
};

// A stream that first gives `prefix` (bytes read ahead, such as those that came with a proxy's
// reply), then reads from `inner`. Writes, Close and the addresses go to `inner` unchanged.
std::shared_ptr<AsyncStream> NewBufferedStream(std::shared_ptr<AsyncStream> inner,
                                               std::string prefix);

// The error of an I/O failure: the context's error when it ended the operation, ErrEOF at the
// end of the stream, else the system's text.
base::Error IoError(const base::Context& ctx, const boost::system::error_code& ec);

}  // namespace vls::netpath
