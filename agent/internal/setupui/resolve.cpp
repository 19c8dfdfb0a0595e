/*
 * Asks the gateway what an installation code is bound to and turns each outcome into a Resolution
 * or a sentence to show the customer. systemResolver keeps a dialer and calls resolveCode, which
 * builds the TLS trust and a transport for that one call, then resolveWithClient sends the request
 * and judges the answer. The checks run in order, CA, transport, status, JSON, then names, and the
 * first that fails decides the sentence.
 */
#include "agent/internal/setupui/resolve.hpp"

#include "base/unicode.hpp"

namespace vls::setupui {
namespace {

// The request's body, {"code": ...}; the member name given to DescribeJson is what goes on the
// wire.
struct resolveRequest {
  std::string code;
};

constexpr auto DescribeJson(base::json::Tag<resolveRequest>) {
  namespace json = base::json;
  return json::Record<resolveRequest>("resolveRequest",
                                      json::Member("code", &resolveRequest::code));
}

base::Result<Resolution> refused(const char* text) { return base::Fail(base::New(text)); }

}  // namespace

Resolver systemResolver(const platform::System& system) {
  netpath::Dialer::Options options;
  options.environment = system.environment;
  options.proxy_settings = system.proxy_settings;
  options.host_names = system.host_names;
  // std::function needs a copyable callable; through the shared pointer, copies of the resolver
  // use one dialer, which lives as long as the last of them.
  auto dialer = std::make_shared<netpath::Dialer>(std::move(options));
  return [dialer](const base::Context& ctx, const config::Config& cfg, const std::string& code) {
    return resolveCode(ctx, cfg, code, *dialer, base::SystemClock());
  };
}

base::Result<Resolution> resolveCode(const base::Context& ctx, const config::Config& cfg,
                                     const std::string& code, netpath::Dialer& dialer,
                                     const base::Clock& clock) {
  // Parsed at each call and before any connection, so a bad CA gets its own sentence instead of
  // the one for a failed connection.
  base::Result<config::CertPool> pool = cfg.CAPool();
  if (!pool) {
    return refused(
        "Le certificat du serveur intégré est invalide. Téléchargez à nouveau l’installateur.");
  }
  netpath::TLSConfig tls;
  tls.min_version = TLS1_2_VERSION;
  tls.roots = *pool;
  // Each round trip has a connection of its own, closed when it ends: nothing stays idle.
  netpath::Transport client(dialer, std::move(tls));
  return resolveWithClient(ctx, client, cfg.server_url, code, clock);
}

base::Result<Resolution> resolveWithClient(const base::Context& ctx, netpath::Transport& client,
                                           std::string_view server_url, const std::string& code,
                                           const base::Clock& clock) {
  while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
  netpath::HttpRequest request;
  request.method = "POST";
  request.url = std::string(server_url) + std::string(kResolvePath);
  request.headers = {{"Content-Type", "application/json"}};
  base::Result<std::string> body = base::json::Marshal(resolveRequest{code});
  if (!body) return base::Fail(body.error());
  request.body = std::move(*body);

  // The limit is counted on `clock`, so a test can run it out without waiting.
  auto [bounded, cancel] = base::WithTimeout(ctx, kResolveTimeout, clock);
  base::Result<netpath::HttpResponse> answer = client.RoundTrip(bounded, request, kResolveMaxBody);
  cancel();
  // A refused connection, a failed handshake and an expired limit all end here with one sentence;
  // the underlying error is dropped.
  if (!answer) {
    return refused(
        "Connexion sécurisée impossible. Vérifiez Internet, la date du PC et l’accès HTTPS, puis "
        "réessayez.");
  }
  // Only 200 goes on to the body. Other successes, such as 201, and redirections such as 302 fall
  // to the default.
  switch (answer->status) {
    case 200:
      break;
    case 401:
    case 403:
      return refused(
          "Code invalide, expiré ou déjà utilisé. Demandez un nouveau code à votre technicien.");
    case 429:
      return refused("Trop de tentatives. Patientez une minute avant de réessayer.");
    default:
      return refused(
          "Le service d’installation est indisponible. Réessayez dans quelques instants.");
  }
  // The first value of the first 64 KiB: what follows it is not examined.
  Resolution resolved;
  // Unmarshal returns an error, so true means failure. A body over the limit still passes if its
  // first value is complete within it.
  if (base::json::Unmarshal(answer->body, resolved, {.first_value_only = true})) {
    return refused("Réponse du serveur invalide. Réessayez ou contactez votre technicien.");
  }
  // An unbound code is a valid answer and may have empty names. A bound one needs both, and a name
  // of spaces counts as empty; the names are returned as received, untrimmed.
  if (resolved.bound && (base::TrimSpace(resolved.organization_name).empty() ||
                         base::TrimSpace(resolved.site_name).empty())) {
    return refused("Le code ne contient pas un rattachement complet. Demandez un nouveau code.");
  }
  return resolved;
}

}  // namespace vls::setupui
