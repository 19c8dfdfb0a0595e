// The network I/O context: one process-wide Asio io_context, run by one thread of its own that
// lives as long as the process, on which every network operation of the agent runs. Having a
// single thread makes it the implicit strand of every stream: handlers never run concurrently.
//
// Blocking calls (RunBlocking) start an operation there and wait for it on the calling thread,
// which must therefore never be the I/O thread itself.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/context.hpp"

namespace vls::netpath {

boost::asio::io_context& NetworkIo();

// Whether the caller runs on the network I/O thread.
bool OnNetworkThread();

// Runs `start(done)` on the I/O thread and waits until `done(ec, n)` is called. When `ctx` ends
// first, `cancel()` is posted to the I/O thread, and the call still waits for `done`; an
// operation it stopped that ends with an error gives operation_aborted, whatever the error of
// the stream was. `n` is returned through `count`.
boost::system::error_code RunBlocking(
    const base::Context& ctx,
    std::function<void(std::function<void(boost::system::error_code, size_t)>)> start,
    std::function<void()> cancel, size_t* count = nullptr);

}  // namespace vls::netpath
