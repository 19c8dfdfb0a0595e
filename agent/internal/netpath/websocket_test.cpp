// The WebSocket against a server made here with Beast's server side, on loopback, on a thread and
// an io_context of its own (never the network I/O thread the client uses).
#include "agent/internal/netpath/websocket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <future>
#include <thread>

#include "agent/internal/netpath/tcp.hpp"
#include "base/sync.hpp"

namespace vls::netpath {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using ServerSocket = websocket::stream<tcp::socket>;
using ::testing::StartsWith;

// Drives the client's blocking calls from the test thread while a scripted peer runs on the
// server's own thread. A test starts a server, connects to it through Dial or Upgraded, and
// compares what both ends saw; promises carry values out of the script or hold it at a chosen
// point. Promises that a script captures by reference are declared before the server, so they
// outlive its thread, which the server's destructor joins. A script must therefore be able to end,
// through a close, a lost connection or a fulfilled promise. kLimit is the client's read limit in
// bytes and does not bind the server.
constexpr size_t kLimit = 1024;

// Serves one connection: `serve` gets the accepted socket. A server that throws (the client went
// away) simply ends.
class Server {
 public:
  // Port 0 lets the system pick a free port, read back into port_. The acceptor already listens
  // when the constructor returns, so a client may connect before the thread reaches accept.
  explicit Server(std::function<void(tcp::socket&)> serve)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = std::to_string(acceptor_.local_endpoint().port());
    // Started last, once the acceptor and port_ are ready, because the thread uses this object
    // from then on.
    thread_ = std::thread([this, serve = std::move(serve)] {
      // An exception that left the thread function would terminate the whole test process, and
      // Echo throws when the connection breaks.
      try {
        // The socket belongs to the thread; a script may move it into a ServerSocket, which then
        // closes it when the script returns.
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        serve(socket);
      } catch (const std::exception&) {
      }
    });
  }
  // Joins before the members go, since the thread still uses io_ and acceptor_. It blocks for as
  // long as the script runs.
  ~Server() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + port_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string port_;
  std::thread thread_;
};

// Reads the upgrade request and accepts it, answering `chosen` as the sub-protocol ("": none).
http::request<http::string_body> Accept(ServerSocket& ws, const std::string& chosen) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // The request is read by hand, not by the WebSocket stream, so that it can be returned to the
  // test; accept then answers this already parsed request.
  http::read(ws.next_layer(), buffer, request);
  if (!chosen.empty()) {
    // Has to be set before accept, which runs the decorator on the response it builds. Without it
    // the response names no sub-protocol and the client's Handshake returns "".
    ws.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& response) {
      response.set(http::field::sec_websocket_protocol, chosen);
    }));
  }
  ws.accept(request);
  return request;
}

// Accepts the upgrade with "test.v1", then runs `serve`.
class UpgradingServer : public Server {
 public:
  // Adds no member on purpose of lifetime: the thread starts in the base constructor and is joined
  // in the base destructor, so it could touch a member of this class before its construction or
  // after its destruction.
  explicit UpgradingServer(std::function<void(ServerSocket&)> serve)
      : Server([serve = std::move(serve)](tcp::socket& socket) {
          ServerSocket ws(std::move(socket));
          Accept(ws, "test.v1");
          serve(ws);
        }) {}
};

// Sends back every message with its kind until the client closes; returns the client's close.
websocket::close_reason Echo(ServerSocket& ws) {
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    // Beast answers pings and the close handshake from inside a read, so this loop is also what
    // lets the client's Ping and Close complete.
    ws.read(buffer, ec);
    if (ec == websocket::error::closed) return ws.reason();
    if (ec) throw beast::system_error(ec);
    // The kind is a setting of the stream that applies to the next message written, so it is
    // copied from the message just read: text comes back as text, binary as binary.
    ws.binary(ws.got_binary());
    ws.write(buffer.data());
  }
}

WebSocket Dial(const Server& server) {
  auto conn = DialTcp(base::Background(), nullptr, "127.0.0.1", server.port());
  // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
  // functions returning void.
  EXPECT_TRUE(conn) << conn.error().message();
  return WebSocket(conn ? *conn : Conn(), kLimit);
}

// Offers the same "test.v1" that UpgradingServer answers, so it is meant for that server; a plain
// Server has to do its own upgrade.
WebSocket Upgraded(const Server& server) {
  WebSocket ws = Dial(server);
  auto chosen = ws.Handshake(base::Background(), server.host(), "/", "test.v1");
  EXPECT_TRUE(chosen) << chosen.error().message();
  return ws;
}

TEST(WebSocketTest, HandshakeOffersTheSubprotocolAndGivesTheChosenOne) {
  std::promise<http::request<http::string_body>> seen;
  Server server([&](tcp::socket& socket) {
    ServerSocket ws(std::move(socket));
    seen.set_value(Accept(ws, "test.v1"));
    Echo(ws);
  });
  WebSocket ws = Dial(server);
  auto chosen = ws.Handshake(base::Background(), server.host(), "/relay/v1", "test.v1");
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(*chosen, "test.v1");
  // The client may return from Handshake before the server thread has stored the request; get()
  // waits for it.
  auto request = seen.get_future().get();
  EXPECT_EQ(request.target(), "/relay/v1");
  EXPECT_EQ(request[http::field::host], server.host());
  EXPECT_EQ(request[http::field::sec_websocket_protocol], "test.v1");
  // An empty error means success. Close waits for the peer's close frame, which the Echo still
  // running on the server sends.
  EXPECT_FALSE(ws.Close(base::Background(), 1000, ""));
}

TEST(WebSocketTest, HandshakeGivesNothingWhenTheServerChoseNone) {
  std::promise<std::string> target;
  Server server([&](tcp::socket& socket) {
    ServerSocket ws(std::move(socket));
    target.set_value(std::string(Accept(ws, "").target()));
    Echo(ws);
  });
  WebSocket ws = Dial(server);
  // The empty target is sent as "/", and a response without a sub-protocol header gives an empty
  // string, not an error.
  auto chosen = ws.Handshake(base::Background(), server.host(), "", "test.v1");
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(*chosen, "");
  EXPECT_EQ(target.get_future().get(), "/");
  ws.Abort();
}

TEST(WebSocketTest, HandshakeAddsTheCallersHeadersAndMayOfferNoSubprotocol) {
  std::promise<http::request<http::string_body>> seen;
  Server server([&](tcp::socket& socket) {
    ServerSocket ws(std::move(socket));
    seen.set_value(Accept(ws, ""));
    Echo(ws);
  });
  WebSocket ws = Dial(server);
  auto chosen = ws.Handshake(base::Background(), server.host(), "/qs/v1/connect", "",
                             {{"Authorization", "Bearer ticket-1"}});
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(*chosen, "");
  auto request = seen.get_future().get();
  EXPECT_EQ(request[http::field::authorization], "Bearer ticket-1");
  // An empty offer must leave the header out altogether, not send it with an empty value.
  EXPECT_EQ(request.find(http::field::sec_websocket_protocol), request.end());
  ws.Abort();
}

TEST(WebSocketTest, DeclinedUpgradeGivesTheStatus) {
  Server server([](tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request);
    // 11 is Beast's notation for HTTP/1.1. The complete 403 response makes Beast report a declined
    // upgrade, and Handshake takes the status from the parsed response.
    http::response<http::string_body> response(http::status::forbidden, 11);
    response.body() = "non";
    // Sets Content-Length from the body, 3 here, so the client can tell where the response ends.
    response.prepare_payload();
    http::write(socket, response);
  });
  WebSocket ws = Dial(server);
  auto chosen = ws.Handshake(base::Background(), server.host(), "/", "test.v1");
  ASSERT_FALSE(chosen);
  const auto* declined = base::As<DeclinedUpgradeError>(chosen.error());
  ASSERT_NE(declined, nullptr) << chosen.error().message();
  EXPECT_EQ(declined->status(), 403);
  EXPECT_THAT(chosen.error().message(), StartsWith("websocket: "));
}

TEST(WebSocketTest, HandshakeEndsWithItsContext) {
  std::promise<void> done;
  // The connection is accepted but the request is never answered, so only the deadline can end the
  // handshake.
  Server server([&](tcp::socket&) { done.get_future().wait(); });
  WebSocket ws = Dial(server);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  auto chosen = ws.Handshake(ctx, server.host(), "/", "test.v1");
  cancel();
  // Comes before the assertions: a failing ASSERT returns from the test, and the server's
  // destructor would then join a thread still waiting for this promise.
  done.set_value();
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(base::Is(chosen.error(), base::ErrDeadlineExceeded)) << chosen.error().message();
}

TEST(WebSocketTest, MessagesKeepTheirKindAndTheCloseCarriesItsCodeAndReason) {
  std::promise<websocket::close_reason> closed;
  UpgradingServer server([&](ServerSocket& ws) { closed.set_value(Echo(ws)); });
  WebSocket ws = Upgraded(server);
  // The length is given because the first byte is NUL, at which a plain C string would end. The
  // byte 0xff is never valid UTF-8, so these bytes could not pass as a text message.
  const std::string bytes("\x00\x01\xff", 3);
  ASSERT_FALSE(ws.WriteBinary(base::Background(), bytes));
  auto got = ws.Read(base::Background());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->binary);
  EXPECT_EQ(got->data, bytes);

  ASSERT_FALSE(ws.WriteText(base::Background(), "bonjour"));
  got = ws.Read(base::Background());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(got->binary);
  EXPECT_EQ(got->data, "bonjour");

  // 4001 lies in the range 4000 to 4999 that the protocol leaves to applications. Echo's read ends
  // with this close and hands its code and reason to the promise.
  EXPECT_FALSE(ws.Close(base::Background(), 4001, "au revoir"));
  websocket::close_reason reason = closed.get_future().get();
  EXPECT_EQ(reason.code, 4001);
  EXPECT_EQ(std::string(reason.reason.c_str()), "au revoir");
}

TEST(WebSocketTest, PeerCloseFailsTheReadAndGivesItsCodeAndReason) {
  UpgradingServer server([](ServerSocket& ws) {
    ws.close(websocket::close_reason(static_cast<websocket::close_code>(4409), "remplacé"));
  });
  WebSocket ws = Upgraded(server);
  // Still 0 even if the close frame has already arrived: the code is recorded only when a read
  // ends with it.
  EXPECT_EQ(ws.PeerClose().code, 0);
  auto got = ws.Read(base::Background());
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrPeerClosed)) << got.error().message();
  // The I/O thread records the close before it queues the read's outcome, so the values are there
  // as soon as Read returns.
  WebSocket::CloseReason peer = ws.PeerClose();
  EXPECT_EQ(peer.code, 4409);
  EXPECT_EQ(peer.reason, "remplacé");
}

TEST(WebSocketTest, MessageOverTheReadLimitFailsTheRead) {
  UpgradingServer server([](ServerSocket& ws) {
    ws.binary(true);
    // 1025 bytes, one more than the client accepts. The failure is neither the end of the stream
    // nor a peer close, so it must come out as the general "websocket: " error.
    ws.write(asio::buffer(std::string(kLimit + 1, 'x')));
    Echo(ws);
  });
  WebSocket ws = Upgraded(server);
  auto got = ws.Read(base::Background());
  ASSERT_FALSE(got);
  EXPECT_FALSE(base::Is(got.error(), ErrEOF));
  EXPECT_FALSE(base::Is(got.error(), ErrPeerClosed));
  EXPECT_THAT(got.error().message(), StartsWith("websocket: "));
  ws.Abort();
}

TEST(WebSocketTest, ReadContextEndsTheWaitAndTheNextReadTakesTheMessage) {
  std::promise<void> send;
  UpgradingServer server([&](ServerSocket& ws) {
    // Holds the message back until the first Read has timed out, so that Read cannot succeed by
    // chance.
    send.get_future().wait();
    ws.write(asio::buffer(std::string("tard")));
    Echo(ws);
  });
  WebSocket ws = Upgraded(server);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  auto got = ws.Read(ctx);
  cancel();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded)) << got.error().message();

  send.set_value();
  // The timed-out call left its stream read under way and the reading flag set, so this call
  // starts no second read; it waits for the outcome of the first one.
  got = ws.Read(base::Background());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->data, "tard");
  EXPECT_FALSE(ws.Close(base::Background(), 1000, ""));
}

TEST(WebSocketTest, PingWaitsForThePongThatARunningReadSees) {
  UpgradingServer server([](ServerSocket& ws) { Echo(ws); });
  WebSocket ws = Upgraded(server);
  // The pong is noticed only while a read of the stream is in progress. Echo sends no message
  // before "fin", so this single Read stays pending through both pings.
  std::thread reader([&] {
    auto got = ws.Read(base::Background());
    EXPECT_TRUE(got) << got.error().message();
    if (got) {
      EXPECT_EQ(got->data, "fin");
    }
  });
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(20));
  EXPECT_FALSE(ws.Ping(ctx));
  // The first Ping consumed the pong signal, so this one succeeds only on a further pong.
  EXPECT_FALSE(ws.Ping(ctx));
  cancel();
  EXPECT_FALSE(ws.WriteBinary(base::Background(), "fin"));
  reader.join();
  EXPECT_FALSE(ws.Close(base::Background(), 1000, ""));
}

TEST(WebSocketTest, CloseWaitsForTheAnswerNoLongerThanItsContext) {
  std::promise<void> done;
  UpgradingServer server([&](ServerSocket&) {
    done.get_future().wait();  // never reads, so never answers the close
  });
  WebSocket ws = Upgraded(server);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  base::Error err = ws.Close(ctx, 1000, "");
  cancel();
  done.set_value();
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded)) << err.message();
}

TEST(WebSocketTest, AbortEndsAPendingRead) {
  std::promise<void> done;
  UpgradingServer server([&](ServerSocket&) { done.get_future().wait(); });
  WebSocket ws = Upgraded(server);
  std::promise<base::Error> read;
  // Nothing makes Read start before Abort. Whether the abort hits a pending read or the read
  // starts on a closed stream, an error is expected.
  std::thread reader([&] {
    auto got = ws.Read(base::Background());
    read.set_value(got ? base::Error() : got.error());
  });
  ws.Abort();
  ws.Abort();  // harmless
  base::Error err = read.get_future().get();
  reader.join();
  done.set_value();
  EXPECT_TRUE(err);
}

TEST(WebSocketTest, WritesFromManyThreadsStayWhole) {
  constexpr int kWriters = 4;
  constexpr int kEach = 50;
  std::promise<std::vector<std::string>> received;
  UpgradingServer server([&](ServerSocket& ws) {
    // Reads (answering the pings) up to the text message that ends the writes.
    std::vector<std::string> messages;
    // Collects the messages and does not echo them: at 4096 bytes they would exceed the client's
    // limit of 1024 and fail the Read that the pings depend on.
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      if (ws.got_text()) break;
      messages.push_back(beast::buffers_to_string(buffer.data()));
    }
    received.set_value(std::move(messages));
    ws.text(true);
    ws.write(asio::buffer(std::string("fin")));
    Echo(ws);
  });
  WebSocket ws = Upgraded(server);
  std::thread reader([&] {
    auto got = ws.Read(base::Background());
    EXPECT_TRUE(got) << got.error().message();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&ws, w] {
      // One letter per writer, 'a' to 'd', so a message mixed from two writers would show as
      // unequal bytes.
      std::string message(4096, static_cast<char>('a' + w));
      for (int i = 0; i < kEach; ++i) EXPECT_FALSE(ws.WriteBinary(base::Background(), message));
    });
  }
  std::thread pinger([&ws] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(20));
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(ws.Ping(ctx));
    cancel();
  });
  for (auto& t : writers) t.join();
  pinger.join();
  // Sent only after the writers and the pinger are joined. Earlier, the server would stop
  // collecting too soon, and its "fin" would end the Read that observes the pongs.
  EXPECT_FALSE(ws.WriteText(base::Background(), "fin"));
  std::vector<std::string> messages = received.get_future().get();
  reader.join();
  // 4 writers of 50 messages make 200.
  ASSERT_EQ(messages.size(), size_t{kWriters * kEach});
  for (const std::string& m : messages) {
    // An ASSERT, so that an empty message stops the test before m[0] is used as the expected
    // letter.
    ASSERT_EQ(m.size(), 4096u);
    EXPECT_EQ(m, std::string(m.size(), m[0]));
  }
  EXPECT_FALSE(ws.Close(base::Background(), 1000, ""));
}

TEST(WebSocketTest, ByteStreamReadsThePayloadsAndWritesBinaryMessages) {
  std::promise<std::pair<bool, std::string>> written;
  UpgradingServer server([&](ServerSocket& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    written.set_value({ws.got_binary(), beast::buffers_to_string(buffer.data())});
    ws.binary(true);
    ws.write(asio::buffer(std::string("ab")));
    // An empty message must not look like the end of the stream: the byte stream skips it and
    // reads on to "cd".
    ws.write(asio::buffer(std::string()));
    ws.write(asio::buffer(std::string("cd")));
    ws.close(websocket::close_code::normal);
  });
  WebSocket ws = Upgraded(server);
  Conn conn(ws.AsByteStream());
  ASSERT_FALSE(conn.Write(base::Background(), "xyz"));
  auto [binary, data] = written.get_future().get();
  EXPECT_TRUE(binary);
  EXPECT_EQ(data, "xyz");

  std::string read;
  // A one-byte buffer splits the messages: reading "ab" gives 'a' and keeps 'b', which the next
  // read takes from the kept bytes without touching the socket.
  std::array<char, 1> one{};
  for (;;) {
    auto n = conn.Read(base::Background(), one);
    if (!n) {
      // The server's close reaches byte stream users as an ordinary end of stream, not as
      // ErrPeerClosed.
      EXPECT_TRUE(base::Is(n.error(), ErrEOF)) << n.error().message();
      break;
    }
    read.append(one.data(), *n);
  }
  EXPECT_EQ(read, "abcd");
  conn.Close();
}

}  // namespace
}  // namespace vls::netpath

namespace vls::netpath {
namespace {

TEST(WebSocketTest, APingGoesBetweenTheFragmentsOfALongMessage) {
  // 33,554,432 bytes, sent in fragments of 65,536, so 512 frames with a gap after each where a
  // ping may go.
  constexpr size_t kMessage = 32 << 20;  // far more than the socket buffers hold
  std::promise<void> resume;
  std::promise<size_t> pingAt;  // message bytes the server had read when the ping came
  std::promise<size_t> whole;
  UpgradingServer server([&](ServerSocket& ws) {
    // Beast's default limit of 16 MB would refuse this message.
    ws.read_message_max(kMessage);
    size_t read = 0;
    bool pinged = false;
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
      // A promise can be set only once, so only the first ping is recorded. The callback runs
      // inside a read, so the count holds the bytes of the reads finished before it.
      if (kind == websocket::frame_type::ping && !pinged) {
        pinged = true;
        pingAt.set_value(read);
      }
    });
    beast::flat_buffer buffer;
    // Takes just the start of the message, then answers with "commencé", which tells the client
    // that the long write is under way.
    read += ws.read_some(buffer, 64 * 1024);
    ws.text(true);
    ws.write(asio::buffer(std::string("commencé")));
    resume.get_future().wait();  // the client's writer now waits for the socket
    while (!ws.is_message_done()) read += ws.read_some(buffer, 1 << 20), buffer.clear();
    whole.set_value(read);
    Echo(ws);
  });
  WebSocket ws = Upgraded(server);
  std::thread writer([&] {
    EXPECT_FALSE(
        ws.WriteBinaryInFragments(base::Background(), std::string(kMessage, 'f'), 64 * 1024));
  });
  // Finishes before the reader thread starts, because only one caller at a time may be in Read.
  auto started = ws.Read(base::Background());
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(started->data, "commencé");
  std::thread pinger([&] {
    // Released right before the ping, while most of the message is still unsent. Ping registers
    // itself as waiting, and the writer, after its current frame, lets it write before the next
    // one.
    resume.set_value();
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
    EXPECT_FALSE(ws.Ping(ctx));
    cancel();
  });
  std::thread reader([&] { (void)ws.Read(base::Background()); });  // sees the pong
  writer.join();
  pinger.join();
  EXPECT_EQ(whole.get_future().get(), kMessage) << "one message, whole";
  // Had the ping waited for the whole message, the count would be equal to kMessage.
  EXPECT_LT(pingAt.get_future().get(), kMessage) << "the ping came before the message ended";
  // Its echo is the message that ends the reader's Read, so the join below can return.
  EXPECT_FALSE(ws.WriteText(base::Background(), "fin"));
  reader.join();
  EXPECT_FALSE(ws.Close(base::Background(), 1000, ""));
}

}  // namespace
}  // namespace vls::netpath
