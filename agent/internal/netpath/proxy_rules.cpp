/*
 * Decides which HTTP or HTTPS proxy, if any, a connection to a host goes through. Two rule sets
 * live side by side: pickProxy reads a WinHTTP list after asking bypassed, while EnvironmentProxy
 * parses its proxy once, in the constructor, and checks its exclusions at each For call. The
 * exclusion syntaxes differ: the first takes shell patterns and a word for local names, the second
 * domain suffixes, CIDR ranges and ports. A proxy text that does not parse gives no proxy, not an
 * error.
 */
#include "agent/internal/netpath/proxy_rules.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <vector>

#include "base/shell_pattern.hpp"

namespace vls::netpath {
namespace {

namespace ip = boost::asio::ip;

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `prefix` must be lower case already, since only `s` is folded.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

// Splits a WinHTTP list at spaces, tabs, ";" and ","; empty entries vanish.
std::vector<std::string_view> ListEntries(std::string_view list) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Runs one step past the end, so that the last entry is closed like the others. Entries are
  // views into `list`.
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ' ' || list[i] == '\t' || list[i] == ';' || list[i] == ',') {
      if (i > start) out.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::optional<ip::address> ParseIp(std::string_view text) {
  boost::system::error_code ec;
  ip::address addr = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return addr;
}

// Whether `addr` is inside the CIDR range `cidr` ("10.0.0.0/8", "fd00::/8"); false when `cidr`
// is not one.
bool InCidr(std::string_view cidr, const ip::address& addr, bool* is_cidr) {
  *is_cidr = false;
  size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return false;
  auto net = ParseIp(cidr.substr(0, slash));
  std::string_view bits_text = cidr.substr(slash + 1);
  // At most three digits keep the number below 1000, so it cannot overflow before the range check.
  if (!net || bits_text.empty() || bits_text.size() > 3) return false;
  int bits = 0;
  for (char c : bits_text) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  int max_bits = net->is_v4() ? 32 : 128;
  if (bits > max_bits) return false;
  *is_cidr = true;
  auto bytes_of = [](const ip::address& a) {
    std::vector<uint8_t> out;
    if (a.is_v4()) {
      auto b = a.to_v4().to_bytes();
      out.assign(b.begin(), b.end());
    } else {
      auto b = a.to_v6().to_bytes();
      out.assign(b.begin(), b.end());
    }
    return out;
  };
  ip::address candidate = addr;
  if (net->is_v4() && addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    candidate = ip::make_address_v4(ip::v4_mapped, addr.to_v6());
  }
  if (candidate.is_v4() != net->is_v4()) return false;
  std::vector<uint8_t> a = bytes_of(candidate), n = bytes_of(*net);
  for (int i = 0; i < bits; ++i) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    if ((a[i / 8] & mask) != (n[i / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

// Splits at the last colon. An IPv6 host must stand in brackets, which are removed: "[::1]:443"
// gives "::1" and "443". The port is not checked and may be empty; on failure the outputs stay
// untouched.
base::Error SplitHostPort(std::string_view address, std::string* host, std::string* port) {
  auto fail = [&](std::string_view why) { return base::Errorf("address {}: {}", address, why); };
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view h;
  if (!address.empty() && address[0] == '[') {
    size_t end = address.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == address.size()) return fail("missing port in address");
    if (end + 1 != colon) {
      return address[end + 1] == ':' ? fail("too many colons in address")
                                     : fail("missing port in address");
    }
    h = address.substr(1, end - 1);
    if (address.substr(1).find('[') != std::string_view::npos) {
      return fail("unexpected '[' in address");
    }
    if (address.substr(end + 1).find(']') != std::string_view::npos) {
      return fail("unexpected ']' in address");
    }
  } else {
    h = address.substr(0, colon);
    if (h.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (address.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
    if (address.find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  }
  *host = std::string(h);
  *port = std::string(address.substr(colon + 1));
  return {};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

ProxyChoice proxyURL(std::string_view text) {
  std::string s(Trim(text));
  if (s.find("://") == std::string::npos) s = "http://" + s;
  auto parsed = boost::urls::parse_uri(s);
  if (!parsed) return std::nullopt;
  // Copied into an owning url, since the parsed view points into the local `s`.
  boost::urls::url u(*parsed);
  std::string scheme = Lower(u.scheme());
  if (u.host().empty() || (scheme != "http" && scheme != "https")) return std::nullopt;
  return u;
}

bool bypassed(std::string_view bypass_list, std::string_view host_in) {
  std::string host = Lower(host_in);
  if (!host.empty() && host.back() == '.') host.pop_back();
  bool is_ip = ParseIp(host).has_value();
  for (std::string_view raw : ListEntries(bypass_list)) {
    std::string entry = Lower(Trim(raw));
    if (entry.empty()) continue;
    if (entry == "<local>") {
      // The address test keeps out IPv6 literals such as ::1, which have no dot either.
      if (host.find('.') == std::string::npos && !is_ip) return true;
      continue;
    }
    if (entry == host) return true;
    std::string pattern = entry;
    if (pattern.rfind("http://", 0) == 0) {
      pattern = pattern.substr(7);
    } else if (pattern.rfind("https://", 0) == 0) {
      pattern = pattern.substr(8);
    }
    if (base::MatchShellPattern(pattern, host)) return true;
    // ".example.com" covers "a.example.com" but not "example.com", which is shorter than the
    // entry.
    if (entry[0] == '.' && host.size() >= entry.size() &&
        host.compare(host.size() - entry.size(), entry.size(), entry) == 0) {
      return true;
    }
  }
  return false;
}

// The first "https=" entry wins at once, even over a plain entry before it; failing that, the
// first plain entry, then the first "http=" one. "http=a:80;b:81" thus gives b:81. A winner that
// does not parse gives no proxy, without trying the next.
ProxyChoice pickProxy(std::string_view proxy_list, std::string_view bypass_list,
                      std::string_view host) {
  if (bypassed(bypass_list, host)) return std::nullopt;
  std::optional<std::string_view> plain, http;
  for (std::string_view raw : ListEntries(proxy_list)) {
    std::string_view entry = Trim(raw);
    std::string lower = Lower(entry);
    if (lower == "proxy" || lower == "https") continue;
    // Ends the search only while no plain entry came before: "PROXY p:8080; DIRECT" still uses
    // p:8080.
    if (lower == "direct") {
      if (!plain) return std::nullopt;
      continue;
    }
    if (StartsWithNoCase(entry, "https=")) return proxyURL(entry.substr(6));
    if (StartsWithNoCase(entry, "http=")) {
      if (!http) http = entry.substr(5);
      continue;
    }
    if (entry.find('=') == std::string_view::npos && !plain) plain = entry;
  }
  if (plain) return proxyURL(*plain);
  if (http) return proxyURL(*http);
  return std::nullopt;
}

EnvironmentProxy::EnvironmentProxy(std::string_view https_proxy, std::string_view no_proxy)
    : no_proxy_(no_proxy) {
  std::string value(Trim(https_proxy));
  if (value.empty()) return;
  auto accept = [](const boost::urls::url& u) -> ProxyChoice {
    std::string scheme = Lower(u.scheme());
    if (u.host().empty() || (scheme != "http" && scheme != "https")) return std::nullopt;
    return u;
  };
  // "proxy:3128" can parse with "proxy" as its scheme and no host, so a missing host also leads to
  // the retry with http. A full URL of another scheme is refused without a retry.
  auto parsed = boost::urls::parse_uri(value);
  if (parsed && !parsed->scheme().empty() && !parsed->host().empty()) {
    proxy_ = accept(boost::urls::url(*parsed));
    return;
  }
  std::string with_scheme = "http://" + value;  // the parsed view points into this text
  auto retried = boost::urls::parse_uri(with_scheme);
  if (retried) proxy_ = accept(boost::urls::url(*retried));
}

// Loopback hosts are excluded whatever the list says. After that the first matching entry decides;
// `port` is compared as text.
bool EnvironmentProxy::Excluded(std::string_view host_in, std::string_view port) const {
  std::string host = Lower(Trim(host_in));
  if (host == "localhost") return true;
  std::optional<ip::address> addr = ParseIp(host);
  if (addr && addr->is_loopback()) return true;
  std::string_view rest = no_proxy_;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view raw = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::string entry = Lower(Trim(raw));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    bool is_cidr = false;
    if (addr && InCidr(entry, *addr, &is_cidr)) return true;
    if (is_cidr || entry.find('/') != std::string::npos) continue;
    std::string ehost, eport;
    // Without a port, or for a bare IPv6 address such as ::1, the split fails: the whole entry is
    // then the host and fits every port.
    if (SplitHostPort(entry, &ehost, &eport)) {
      ehost = entry;
      eport.clear();
    } else if (ehost.empty()) {
      continue;
    }
    if (auto eaddr = ParseIp(ehost)) {
      if (addr && *eaddr == *addr && (eport.empty() || eport == port)) return true;
      continue;
    }
    // "*.example.com" and ".example.com" cover subdomains only. A plain "example.com" gets a
    // leading dot for the suffix test, so "a.example.com" matches and "myexample.com" does not;
    // the name itself is compared with that dot taken off. `ehost` is not empty here, which
    // reading its first character needs.
    if (ehost.rfind("*.", 0) == 0) ehost = ehost.substr(1);
    bool match_host = ehost[0] != '.';
    if (match_host) ehost = "." + ehost;
    bool suffix = host.size() >= ehost.size() &&
                  host.compare(host.size() - ehost.size(), ehost.size(), ehost) == 0;
    if ((suffix || (match_host && host == ehost.substr(1))) && (eport.empty() || eport == port)) {
      return true;
    }
  }
  return false;
}

ProxyChoice EnvironmentProxy::For(std::string_view host, std::string_view port) const {
  if (!proxy_ || Excluded(host, port)) return std::nullopt;
  return proxy_;
}

}  // namespace vls::netpath
