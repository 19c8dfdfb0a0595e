#include "agent/internal/netpath/io.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <cassert>
#include <thread>

namespace vls::netpath {
namespace {

// The network thread lives as long as the process and may still be releasing TLS streams (a
// Close posted last) while the process exits. OpenSSL's exit-time cleanup would free its locks
// and tables under it, so OpenSSL's global state is kept to the end of the process as well. Only
// the first initialisation decides, hence a static initialiser: it runs before main, before any
// other OpenSSL call of every program that links the network thread.
[[maybe_unused]] const bool kOpenSslKeptUntilExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

struct NetworkThread {
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread::id id;
  std::thread thread;

  NetworkThread() {
    thread = std::thread([this] {
      for (;;) {
        try {
          io.run();
          break;
        } catch (...) {
          // A handler that throws must not end the network thread of the whole process.
        }
      }
    });
    // Read only through Instance(), whose initialisation this constructor is: every reader sees
    // it set. No handler runs before then, since posting one needs Instance() too.
    id = thread.get_id();
    thread.detach();
  }
};

NetworkThread& Instance() {
  // Never destroyed: streams may still be closing while static objects are torn down.
  static NetworkThread* instance = new NetworkThread();
  return *instance;
}

}  // namespace

boost::asio::io_context& NetworkIo() { return Instance().io; }

bool OnNetworkThread() { return std::this_thread::get_id() == Instance().id; }

boost::system::error_code RunBlocking(
    const base::Context& ctx,
    std::function<void(std::function<void(boost::system::error_code, size_t)>)> start,
    std::function<void()> cancel, size_t* count) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    boost::system::error_code ec;
    size_t n = 0;
    std::atomic<bool> stopped{false};  // the context ended and `cancel` was posted
  };
  // On the network thread the wait below would wait for itself.
  assert(!OnNetworkThread() && "RunBlocking called on the network I/O thread");
  auto state = std::make_shared<State>();
  if (ctx.Err()) return boost::asio::error::operation_aborted;
  boost::asio::post(NetworkIo(), [state, start = std::move(start)] {
    start([state](boost::system::error_code ec, size_t n) {
      {
        std::lock_guard lock(state->mu);
        state->ec = ec;
        state->n = n;
        state->done = true;
      }
      // Outside the lock, so that the waiting thread does not wake only to wait for it again;
      // `state` lives on in this handler.
      state->cv.notify_all();
    });
  });
  base::StopFunc stop = base::AfterFunc(ctx, [state, cancel] {
    state->stopped = true;
    boost::asio::post(NetworkIo(), cancel);
  });
  {
    std::unique_lock lock(state->mu);
    state->cv.wait(lock, [&] { return state->done; });
  }
  stop.StopAndWait();
  if (count) *count = state->n;
  // An operation that failed once its context had stopped it failed because of that stop,
  // whatever the stream says: a socket closed under a pending operation answers
  // operation_aborted on Linux, but other codes on Windows.
  if (state->ec && state->stopped) return boost::asio::error::operation_aborted;
  return state->ec;
}

}  // namespace vls::netpath
