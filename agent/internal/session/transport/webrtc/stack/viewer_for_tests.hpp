// For the stack's and the direct link's tests and the relay benchmark: the aiortc viewer of
// tests/peers/webrtc, a program of the machine the tests run on (netpath's PeerProcess, so a
// test under wine starts it too), spoken to in JSON lines over the TCP connection it offers at
// its control address. Header-only.
#pragma once

// Asio first: on Windows it brings winsock2.h, which must come before windows.h.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/netpath/peer_process_for_tests.hpp"

namespace vls::session::webrtc {

// The viewer process: what it reports, parsed as JSON objects, and the commands it takes.
class ViewerPeer {
 public:
  // Runs the viewer with `args`, its control channel on `control` (an address of the network
  // it runs in, which the test reaches), its command line after `launcher` ("ip netns exec
  // <name>": another network namespace).
  ViewerPeer(const std::string& control, const std::vector<std::string>& args,
             const std::vector<std::string>& launcher = {})
      : control_(control) {
    std::vector<std::string> all = {"--control", control};
    all.insert(all.end(), args.begin(), args.end());
    peer_ = std::make_unique<netpath::PeerProcess>("webrtc/viewer.py", all,
                                                   std::vector<std::string>{"CONTROL"}, launcher);
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(control, ec);
    if (!ec && peer_->Port("CONTROL") != 0) {
      socket_.connect({address, static_cast<unsigned short>(peer_->Port("CONTROL"))}, ec);
    }
    if (ec || peer_->Port("CONTROL") == 0) {
      eof_ = true;  // Take answers empty objects at once
      return;
    }
    reader_ = std::thread([this] { Read(); });
  }

  ~ViewerPeer() {
    Send(boost::json::object{{"quit", true}});
    {
      // A safety net only: the viewer ends its connection as it quits.
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return eof_; });
    }
    peer_.reset();  // stopped here if it did not quit; its connection ends with it
    if (reader_.joinable()) reader_.join();
  }
  ViewerPeer(const ViewerPeer&) = delete;
  ViewerPeer& operator=(const ViewerPeer&) = delete;

  // One command. The reader thread only reads and this only writes: the two directions of a
  // socket do not meet.
  void Send(const boost::json::object& message) {
    std::lock_guard lock(write_mu_);
    if (!socket_.is_open()) return;
    const std::string line = boost::json::serialize(message) + "\n";
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(line), ec);
  }

  // Waits for the first message not yet taken that `match` accepts, and takes it (and the ones
  // before it are kept). A safety net of 90 s returns an empty object.
  boost::json::object Take(const std::function<bool(const boost::json::object&)>& match) {
    std::unique_lock lock(mu_);
    boost::json::object found;
    cv_.wait_for(lock, std::chrono::seconds(90), [&] {
      for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (match(*it)) {
          found = std::move(*it);
          lines_.erase(it);
          return true;
        }
      }
      return eof_;
    });
    return found;
  }
  boost::json::object TakeKey(const std::string& key) {
    return Take([&](const boost::json::object& o) { return o.contains(key); });
  }
  // Every message taken so far and still queued that `match` accepts, without waiting.
  std::vector<boost::json::object> Queued(
      const std::function<bool(const boost::json::object&)>& match) {
    std::lock_guard lock(mu_);
    std::vector<boost::json::object> out;
    for (auto& o : lines_) {
      if (match(o)) out.push_back(o);
    }
    return out;
  }

  // The "stun:" URL of the viewer's STUN responder (started with --stun-port), which it
  // reports first; empty when it reported none.
  std::string StunUrl() {
    if (stun_url_.empty()) {
      boost::json::object reported = TakeKey("stun_port");
      if (reported.contains("stun_port")) {
        stun_url_ = "stun:" + control_ + ":" + std::to_string(reported["stun_port"].as_int64());
      }
    }
    return stun_url_;
  }

 private:
  void Read() {
    boost::asio::streambuf buffer;
    for (;;) {
      boost::system::error_code ec;
      boost::asio::read_until(socket_, buffer, '\n', ec);
      if (ec) break;
      std::istream in(&buffer);
      std::string line;
      std::getline(in, line);
      boost::system::error_code bad;
      boost::json::value v = boost::json::parse(line, bad);
      if (bad || !v.is_object()) continue;
      std::lock_guard lock(mu_);
      lines_.push_back(v.as_object());
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  std::string control_;
  std::string stun_url_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::unique_ptr<netpath::PeerProcess> peer_;
  std::thread reader_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<boost::json::object> lines_;
  bool eof_ = false;
};

}  // namespace vls::session::webrtc
