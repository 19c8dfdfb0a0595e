/*
 * Builds TLS client settings and runs TLS over a connection that is already open. NewClientContext
 * comes first and fixes the trusted roots, client certificate and protocols. TLSClient then adds
 * the expected server name to one connection, does the handshake within a time limit and returns a
 * Conn that encrypts and decrypts on the way through. When it fails, it closes the raw connection
 * itself.
 */
#include "agent/internal/netpath/tls.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "agent/internal/netpath/io.hpp"
#include "agent/internal/platform/root_certificates.hpp"

namespace vls::netpath {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;

// Takes the oldest queued error, then empties this thread's queue so that leftovers can't be
// blamed for a later failure.
std::string OpenSslText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (!code) return "erreur OpenSSL";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Data passes through the TLS layer, while Cancel, Close and the addresses go straight to the raw
// stream, whose failure then ends the TLS operations waiting on it. Member order matters: tls_ is
// built from raw_ and context_, so it must be declared after them.
class TlsStream final : public AsyncStream {
 public:
  TlsStream(Conn raw, std::shared_ptr<ssl::context> context)
      : raw_(std::move(raw)),
        context_(std::move(context)),
        tls_(StreamRef(raw_.stream()), *context_) {}

  asio::any_io_executor get_executor() override { return raw_.stream()->get_executor(); }
  void AsyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override {
    tls_.async_read_some(buffer, std::move(handler));
  }
  void AsyncWriteSome(asio::const_buffer buffer, IoHandler handler) override {
    tls_.async_write_some(buffer, std::move(handler));
  }
  void Cancel() override { raw_.stream()->Cancel(); }
  void Close() override { raw_.stream()->Close(); }
  std::string LocalAddr() const override { return raw_.LocalAddr(); }
  std::string RemoteAddr() const override { return raw_.RemoteAddr(); }

  ssl::stream<StreamRef>& tls() { return tls_; }

 private:
  Conn raw_;
  std::shared_ptr<ssl::context> context_;
  ssl::stream<StreamRef> tls_;
};

// Trusts the system's roots: OpenSSL's own folders on Linux, Windows' root store on Windows.
base::Error UseSystemRoots(SSL_CTX* ctx) {
  base::Result<platform::SystemRoots> roots = platform::LoadSystemRoots();
  if (!roots) return base::Errorf("tls: racines du système: {}", roots.error());
  if (roots->openssl_default_paths) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return base::Errorf("tls: racines du système: {}", OpenSslText());
    }
    return base::Error();
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const std::string& der : roots->der) {
    // d2i_X509 moves the pointer it is given, so it gets a local one. The store takes its own
    // reference, and cert drops ours at the end of the block.
    const auto* data = reinterpret_cast<const unsigned char*>(der.data());
    // A certificate OpenSSL cannot read is left out; the others still count.
    if (config::X509Ptr cert{d2i_X509(nullptr, &data, static_cast<long>(der.size()))}) {
      X509_STORE_add_cert(store, cert.get());
    }
  }
  return base::Error();
}

}  // namespace

base::Result<std::shared_ptr<ssl::context>> NewClientContext(const TLSConfig& config) {
  std::shared_ptr<ssl::context> context;
  try {
    context = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("tls: {}", e.what()));
  }
  SSL_CTX* ctx = context->native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, config.min_version) != 1) {
    return base::Fail(base::Errorf("tls: version minimale: {}", OpenSslText()));
  }
  // Makes a bad certificate chain fail the handshake. The host name is checked per connection, in
  // TLSClient.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (config.roots.empty()) {
    if (base::Error err = UseSystemRoots(ctx)) return base::Fail(err);
  } else {
    config::X509StorePtr store = config.roots.NewStore();
    if (!store) return base::Fail(base::New("tls: magasin de certificats impossible"));
    // Configured roots replace the system's rather than adding to them. The context takes
    // ownership of the store, hence release(). The partial chain flag lets a chain end at any
    // certificate in the store, even one that isn't self-signed.
    SSL_CTX_set_cert_store(ctx, store.release());
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
  }
  if (config.certificate) {
    const identity::ClientCertificate& cert = *config.certificate;
    // The leaf goes first because chain certificates attach to the current certificate, and the
    // loop starts at 1 so that entry 0 isn't added: a chain of three adds entries 1 and 2. The key
    // comes last, so OpenSSL can refuse one that doesn't match the leaf.
    bool ok = cert.leaf() && SSL_CTX_use_certificate(ctx, cert.leaf()) == 1;
    for (size_t i = 1; ok && i < cert.chain.size(); ++i) {
      ok = SSL_CTX_add1_chain_cert(ctx, cert.chain[i].get()) == 1;
    }
    ok = ok && SSL_CTX_use_PrivateKey(ctx, cert.private_key.get()) == 1;
    if (!ok) return base::Fail(base::Errorf("tls: certificat client: {}", OpenSslText()));
  }
  if (!config.alpn.empty()) {
    // ALPN wants each name preceded by its length in one byte: "h2" and "http/1.1" become 2, h2,
    // 8, http/1.1, 12 bytes in all.
    std::string wire;
    for (const std::string& p : config.alpn) {
      wire.push_back(static_cast<char>(p.size()));
      wire += p;
    }
    SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size()));
  }
  return context;
}

base::Result<Conn> TLSClient(const base::Context& parent, Conn raw,
                             std::shared_ptr<ssl::context> context, const std::string& server_name,
                             base::Duration handshake_timeout, const base::Clock& clock) {
  auto stream = std::make_shared<TlsStream>(raw, context);
  SSL* s = stream->tls().native_handle();
  boost::system::error_code addr_ec;
  asio::ip::make_address(server_name, addr_ec);
  bool named = !server_name.empty();
  if (named) {
    X509_VERIFY_PARAM* param = SSL_get0_param(s);
    bool ok = addr_ec ? (SSL_set_tlsext_host_name(s, server_name.c_str()) == 1 &&
                         SSL_set1_host(s, server_name.c_str()) == 1)
                      : X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str()) == 1;
    if (!ok) {
      raw.Close();
      return base::Fail(base::Errorf("tls: nom du serveur: {}", OpenSslText()));
    }
  }
  auto [ctx, cancel] = base::WithTimeout(parent, handshake_timeout, clock);
  error_code ec = RunBlocking(
      ctx,
      [stream](auto done) {
        stream->tls().async_handshake(ssl::stream_base::client,
                                      [stream, done](error_code ec) { done(ec, 0); });
      },
      [stream] { stream->Close(); });
  // Must be read before cancel(), which ends ctx too; afterwards an ordinary handshake failure
  // would look like a timeout.
  base::Error ctx_err = ctx.Err();
  cancel();
  if (ec) {
    raw.Close();
    // If ctx ended while the parent is still live, the handshake limit ran out; otherwise the
    // parent's own end is reported.
    if (ctx_err && !parent.Err())
      return base::Fail(base::New("tls: délai de poignée de main dépassé"));
    if (ctx_err) return base::Fail(ctx_err);
    // The verify result says why a certificate was refused, for example that it expired, where the
    // handshake error is only general.
    long verify = SSL_get_verify_result(s);
    if (verify != X509_V_OK) {
      return base::Fail(
          base::Errorf("tls: certificat refusé: {}", X509_verify_cert_error_string(verify)));
    }
    return base::Fail(base::Errorf("tls: {}", ec.message()));
  }
  return Conn(stream);
}

}  // namespace vls::netpath
