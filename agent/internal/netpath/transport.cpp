/*
 * Sends one HTTP/1.1 request per connection and reads the answer, either whole in memory or piece
 * by piece into a sink. Both ways parse the URL, obtain a plain or TLS connection from Connect,
 * write the same kind of message, and close the connection once reading ends. The calling thread
 * waits in RunBlocking while the asynchronous steps run, so the objects those steps use are held
 * by shared pointers. The OpenSSL context is the one piece of state shared between calls: it is
 * made at the first TLS connection, under the mutex, then reused.
 */
#include "agent/internal/netpath/transport.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "agent/internal/netpath/io.hpp"

namespace vls::netpath {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// Folds ASCII letters alone, so the result does not depend on the locale: "Location" equals
// "location". The lengths are compared first, which keeps b[i] in range.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// A header that is absent and one that is present with no value both give "", so the caller cannot
// tell them apart.
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return {};
}

Transport::Transport(Dialer& dialer, TLSConfig tls) : dialer_(dialer), tls_(std::move(tls)) {}

base::Result<Conn> Transport::Connect(const base::Context& ctx, boost::urls::url_view url) {
  std::string scheme(url.scheme());
  // std::tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool secure = scheme == "https" || scheme == "wss";
  if (!secure && scheme != "http" && scheme != "ws") {
    return base::Fail(base::Errorf("unsupported protocol scheme \"{}\"", scheme));
  }
  std::string host = url.host_address();
  std::string port =
      url.has_port() && !url.port().empty() ? std::string(url.port()) : (secure ? "443" : "80");
  auto raw = dialer_.DialContext(ctx, "tcp", JoinHostPort(host, port));
  if (!raw || !secure) return raw;
  std::shared_ptr<asio::ssl::context> context;
  {
    // The lock covers making and copying the pointer, not the handshake, so slow servers do not
    // hold up other callers. A failed build leaves context_ null and the next call tries again.
    std::lock_guard lock(mu_);
    if (!context_) {
      auto made = NewClientContext(tls_);
      if (!made) {
        // Nothing else would close the dialled connection here. Further down TLSClient takes that
        // over and closes raw itself when it fails.
        raw->Close();
        return base::Fail(made.error());
      }
      context_ = *made;
    }
    context = context_;
  }
  std::string name = tls_.server_name.empty() ? host : tls_.server_name;
  // The dialer's clock is passed on so that the handshake time-out follows the same time as the
  // dialling.
  return TLSClient(ctx, *raw, context, name, kTLSHandshakeTimeout, dialer_.clock());
}

namespace {

// Reads a response, piece by piece, until the message ends or its body holds more than `max`
// bytes (so that a body of exactly `max` bytes is told from a longer one), then calls `done`.
// Each pending read holds the reader.
struct ResponseReader : std::enable_shared_from_this<ResponseReader> {
  using Parser = http::response_parser<http::string_body>;
  using Done = std::function<void(error_code, size_t)>;

  ResponseReader(std::shared_ptr<StreamRef> stream,
                 std::shared_ptr<boost::beast::flat_buffer> buffer, std::shared_ptr<Parser> parser,
                 size_t max, Done done)
      : stream(std::move(stream)),
        buffer(std::move(buffer)),
        parser(std::move(parser)),
        max(max),
        done(std::move(done)) {}

  // The test comes before each read. With max 10, a body of 10 bytes whose end has not been seen
  // leads to one more read, while 11 bytes stop the loop without an error. The object must be
  // owned by a shared_ptr, or shared_from_this throws.
  void next() {
    if (parser->is_done() || parser->get().body().size() > max) return done({}, 0);
    http::async_read_some(*stream, *buffer, *parser,
                          [self = shared_from_this()](error_code ec, size_t) {
                            if (ec) return self->done(ec, 0);
                            self->next();
                          });
  }

  std::shared_ptr<StreamRef> stream;
  std::shared_ptr<boost::beast::flat_buffer> buffer;
  std::shared_ptr<Parser> parser;
  size_t max;
  Done done;
};

}  // namespace

namespace {

// The HTTP/1.1 message of `request`, whose URL `parsed` is; "Connection: close" always.
std::shared_ptr<http::request<http::string_body>> RequestMessage(
    const HttpRequest& request, const boost::urls::url_view& parsed) {
  auto req = std::make_shared<http::request<http::string_body>>();
  req->version(11);
  req->method_string(request.method);
  std::string target(parsed.encoded_target());
  req->target(target.empty() ? "/" : target);
  req->set(http::field::host, parsed.encoded_host_and_port());
  req->set(http::field::connection, "close");
  // insert adds a field beside those of the same name where set would replace them, so repeated
  // headers are all sent.
  for (const auto& [k, v] : request.headers) req->insert(k, v);
  req->body() = request.body;
  // prepare_payload sets the Content-Length. An empty POST or PUT then says 0 explicitly, while a
  // GET without a body carries no length.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    req->prepare_payload();
  }
  return req;
}

// The names and values are copied into strings because the fields belong to the parser, which does
// not outlive the call. result_int keeps the number even of a status Beast has no name for.
template <class Fields>
void CopyHead(const http::response_header<Fields>& head, HttpResponse& out) {
  out.status = static_cast<int>(head.result_int());
  out.reason = std::string(head.reason());
  for (const auto& field : head) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
}

}  // namespace

base::Result<HttpResponse> Transport::RoundTrip(const base::Context& ctx,
                                                const HttpRequest& request, size_t max_body) {
  auto parsed = boost::urls::parse_uri(request.url);
  if (!parsed) return base::Fail(base::Errorf("url {}: {}", request.url, parsed.error().message()));
  auto conn = Connect(ctx, *parsed);
  if (!conn) return base::Fail(conn.error());
  auto req = RequestMessage(request, *parsed);

  // The end of ctx can make RunBlocking return while an operation is still finishing, so the
  // stream, buffers and message must not live on this stack.
  auto stream = std::make_shared<StreamRef>(conn->stream());
  auto buffer = std::make_shared<boost::beast::flat_buffer>();
  auto parser = std::make_shared<http::response_parser<http::string_body>>();
  // The body is read piece by piece and reading stops once it outgrows `max_body`: the first
  // `max_body` bytes are kept, so the caller applies its own rules to a long answer (the
  // connection is closed anyway, the rest is never read).
  parser->body_limit(boost::none);
  // An answer to HEAD may announce a Content-Length with no body behind it; without skip the
  // parser would wait for those bytes.
  if (request.method == "HEAD") parser->skip(true);
  error_code ec = RunBlocking(
      ctx,
      [stream, req, buffer, parser, max_body](auto done) {
        http::async_write(
            *stream, *req, [stream, buffer, parser, max_body, done](error_code ec, size_t) {
              if (ec) return done(ec, 0);
              std::make_shared<ResponseReader>(stream, buffer, parser, max_body, done)->next();
            });
      },
      [stream] { stream->stream().Cancel(); });
  conn->Close();
  if (ec) return base::Fail(IoError(ctx, ec));
  HttpResponse out;
  const auto& res = parser->get();
  CopyHead(res.base(), out);
  out.body = res.body();
  // The last read may overshoot the limit. With max_body 10 and 11 bytes read, the body is cut to
  // 10 and marked; at exactly 10 nothing changes.
  if (out.body.size() > max_body) {
    out.body.resize(max_body);
    out.truncated = true;
  }
  return out;
}

base::Result<HttpResponse> Transport::Download(const base::Context& ctx, const HttpRequest& request,
                                               const BodySink& sink, size_t max_body) {
  auto parsed = boost::urls::parse_uri(request.url);
  if (!parsed) return base::Fail(base::Errorf("url {}: {}", request.url, parsed.error().message()));
  auto conn = Connect(ctx, *parsed);
  if (!conn) return base::Fail(conn.error());
  auto req = RequestMessage(request, *parsed);

  using Parser = http::response_parser<http::buffer_body>;
  auto stream = std::make_shared<StreamRef>(conn->stream());
  auto buffer = std::make_shared<boost::beast::flat_buffer>();
  auto parser = std::make_shared<Parser>();
  parser->body_limit(boost::none);
  auto cancel = [stream] { stream->stream().Cancel(); };
  error_code ec = RunBlocking(
      ctx,
      [stream, req, buffer, parser](auto done) {
        http::async_write(*stream, *req, [stream, buffer, parser, done](error_code ec, size_t) {
          if (ec) return done(ec, 0);
          // The head is read alone because the status decides whether the body is read at all.
          http::async_read_header(*stream, *buffer, *parser, done);
        });
      },
      cancel);
  HttpResponse out;
  if (!ec) CopyHead(parser->get().base(), out);
  if (ec || out.status != 200) {
    conn->Close();
    if (ec) return base::Fail(IoError(ctx, ec));
    return out;
  }

  // One piece at a time: the piece is handed to the sink on this thread before the next read.
  // The buffer is shared with the read, which a context's end may leave running a little.
  constexpr size_t kPiece = 64 * 1024;
  auto piece = std::make_shared<std::vector<char>>(kPiece);
  size_t handed = 0;
  base::Error stopped;
  while (!parser->is_done()) {
    // The parser moves data forward and lowers size as it fills the piece, so both are set again
    // before each read.
    parser->get().body().data = piece->data();
    parser->get().body().size = piece->size();
    ec = RunBlocking(
        ctx,
        [stream, buffer, parser, piece](auto done) {
          http::async_read_some(*stream, *buffer, *parser, done);
        },
        cancel);
    // need_buffer says that the piece is full and more input waits, which is the normal course
    // here and not a failure.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) break;
    // size now holds the room left: 65536 less 65526 means 10 bytes arrived.
    size_t got = piece->size() - parser->get().body().size;
    // handed never exceeds max_body, so the subtraction cannot wrap round.
    size_t take = std::min(got, max_body - handed);
    // A read may bring no body bytes, and once the limit is reached take is 0; the sink is not
    // called with an empty piece.
    if (take > 0) {
      if (base::Error err = sink(std::string_view(piece->data(), take))) {
        stopped = err;
        break;
      }
      handed += take;
    }
    // Only a byte beyond the limit sets the mark. With a limit of 10 already handed over, one more
    // byte gives got 1 and take 0; a body that ends at 10 leaves the loop unmarked.
    if (take < got) {
      out.truncated = true;
      break;
    }
  }
  conn->Close();
  // ec is clear whenever the sink has stopped the loop, so its error is returned just as it gave
  // it.
  if (stopped) return base::Fail(stopped);
  if (ec) return base::Fail(IoError(ctx, ec));
  return out;
}

}  // namespace vls::netpath
