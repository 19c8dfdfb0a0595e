/*
 * Runs the proxy rules over tables of inputs and expected results, without a network or the real
 * environment variables. Choices are compared as text through one helper, so a direct connection
 * and a proxy URL can share a column. The tables go from WinHTTP lists and bypass entries to
 * single URLs and NO_PROXY matching, and the last test splits and joins addresses. No state passes
 * between tests, so their order doesn't matter.
 */
#include "agent/internal/netpath/proxy_rules.hpp"

#include <gtest/gtest.h>

namespace vls::netpath {
namespace {

// An accepted proxy URL has a scheme, so it can't be mistaken for the word DIRECT. buffer() gives
// the URL as spelled, not normalized.
std::string Text(const ProxyChoice& choice) {
  return choice ? std::string(choice->buffer()) : std::string("DIRECT");
}

TEST(PickProxyTest, Lists) {
  struct Case {
    std::string list, bypass, host, want;
  };
  // In the first row p2 comes second but wins, because the kind of entry counts before its
  // position. DIRECT matters only ahead of a plain entry, hence the opposite results of rows three
  // and four.
  const std::vector<Case> cases = {
      {"http=p1:8080;https=p2:8443", "", "gw", "http://p2:8443"},
      {"p1:8080 p2:8080", "", "gw", "http://p1:8080"},
      {"DIRECT;p1:8080", "", "gw", "DIRECT"},
      {"p1:8080;DIRECT", "", "gw", "http://p1:8080"},
      {"PROXY p1:3128", "", "gw", "http://p1:3128"},
      {"ftp=p3:21", "", "gw", "DIRECT"},
      {"http=p1:8080", "", "gw", "http://p1:8080"},
      {"HTTP=p1:8080,HTTPS=p2:1", "", "gw", "http://p2:1"},
      {"https://p1", "", "gw", "https://p1"},
      {"socks=s:1080;p4:80", "", "gw", "http://p4:80"},
      {"p1:8080", "<local>", "intranet", "DIRECT"},
      {"", "", "gw", "DIRECT"},
      {"ftp://p5:21", "", "gw", "DIRECT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(pickProxy(c.list, c.bypass, c.host)), c.want) << c.list;
  }
}

TEST(BypassedTest, Entries) {
  const std::string list = "<local>;*.corp.example;.lan";
  struct Case {
    std::string host;
    bool want;
  };
  const std::vector<Case> cases = {
      {"intranet", true},  {"a.corp.example", true}, {"b.lan", true}, {"b.lan.", true},
      {"10.1.2.3", false}, {"corp.example", false},  {"B.LAN", true}, {"example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bypassed(list, c.host), c.want) << c.host;
  EXPECT_TRUE(bypassed("https://gw?.example", "gw1.example"));
  EXPECT_TRUE(bypassed("GW.example", "gw.example"));
  EXPECT_FALSE(bypassed("[a-", "a"));
  // An IPv6 address has no dots either, yet it must not count as a local name.
  EXPECT_FALSE(bypassed("<local>", "::1"));
}

TEST(ProxyUrlTest, Forms) {
  EXPECT_EQ(Text(proxyURL("  p1:8080 ")), "http://p1:8080");
  EXPECT_EQ(Text(proxyURL("https://p1")), "https://p1");
  // The scheme test ignores case, while the result keeps the capitals and credentials as given.
  EXPECT_EQ(Text(proxyURL("HTTP://user:pw@p1:3128")), "HTTP://user:pw@p1:3128");
  EXPECT_EQ(Text(proxyURL("socks5://p1:1080")), "DIRECT");
  EXPECT_EQ(Text(proxyURL("http://")), "DIRECT");
  EXPECT_EQ(Text(proxyURL("http://bad host")), "DIRECT");
}

TEST(EnvironmentProxyTest, Rules) {
  struct Case {
    std::string proxy, no_proxy, host, port, want;
  };
  // A bare NO_PROXY name covers itself and its subdomains, at label boundaries only: example
  // covers gw.example, ample does not. A leading dot or "*." leaves out the name itself. An entry
  // with a port excludes that port alone, so gw.example:8443 keeps port 443 on the proxy.
  const std::vector<Case> cases = {
      {"http://p:3128", "", "gw.example", "443", "http://p:3128"},
      {"p:3128", "", "gw.example", "443", "http://p:3128"},
      {"a-long-proxy-name.example:3128", "", "gw.example", "443",
       "http://a-long-proxy-name.example:3128"},
      {"http://p:3128", "", "localhost", "443", "DIRECT"},
      {"http://p:3128", "", "127.0.0.1", "443", "DIRECT"},
      {"http://p:3128", "", "::1", "443", "DIRECT"},
      {"http://p:3128", "*", "gw.example", "443", "DIRECT"},
      {"http://p:3128", "example", "gw.example", "443", "DIRECT"},
      {"http://p:3128", "example", "example", "443", "DIRECT"},
      {"http://p:3128", ".example", "example", "443", "http://p:3128"},
      {"http://p:3128", ".example", "gw.example", "443", "DIRECT"},
      {"http://p:3128", "*.example", "example", "443", "http://p:3128"},
      {"http://p:3128", "*.example", "a.gw.example", "443", "DIRECT"},
      {"http://p:3128", "gw.example:8443", "gw.example", "443", "http://p:3128"},
      {"http://p:3128", "gw.example:8443", "gw.example", "8443", "DIRECT"},
      {"http://p:3128", "10.0.0.0/8", "10.2.3.4", "443", "DIRECT"},
      {"http://p:3128", "10.0.0.0/8", "11.2.3.4", "443", "http://p:3128"},
      {"http://p:3128", "10.2.3.4", "10.2.3.4", "443", "DIRECT"},
      {"http://p:3128", "10.2.3.4:80", "10.2.3.4", "443", "http://p:3128"},
      {"http://p:3128", "[fd00::1]:443", "fd00::1", "443", "DIRECT"},
      {"http://p:3128", " other , gw.example ", "gw.example", "443", "DIRECT"},
      {"http://p:3128", "ample", "gw.example", "443", "http://p:3128"},
      {"", "", "gw.example", "443", "DIRECT"},
      {"socks5://p:1080", "", "gw.example", "443", "DIRECT"},
      {"http://[bad", "", "gw.example", "443", "DIRECT"},
  };
  for (const Case& c : cases) {
    EnvironmentProxy env(c.proxy, c.no_proxy);
    EXPECT_EQ(Text(env.For(c.host, c.port)), c.want)
        << c.proxy << " / " << c.no_proxy << " / " << c.host << ":" << c.port;
  }
}

TEST(SplitHostPortTest, Forms) {
  std::string host, port;
  // An Error is true when it holds a failure, so EXPECT_FALSE means the split succeeded.
  EXPECT_FALSE(SplitHostPort("agent.example.net:8443", &host, &port));
  EXPECT_EQ(host, "agent.example.net");
  EXPECT_EQ(port, "8443");
  EXPECT_FALSE(SplitHostPort("[::1]:443", &host, &port));
  EXPECT_EQ(host, "::1");
  EXPECT_EQ(SplitHostPort("agent.example.net", &host, &port).message(),
            "address agent.example.net: missing port in address");
  // Without brackets the port's colon can't be told from the address's own, so the text is
  // refused.
  EXPECT_EQ(SplitHostPort("::1:443", &host, &port).message(),
            "address ::1:443: too many colons in address");
  EXPECT_EQ(JoinHostPort("::1", "443"), "[::1]:443");
  EXPECT_EQ(JoinHostPort("p1", "80"), "p1:80");
}

}  // namespace
}  // namespace vls::netpath
