/*
 * Checks the offer conversions by calling them directly, without a session or a connection. Tables
 * pair inputs with expected results for the consent limit and the stream URL; the other tests
 * compare start parameters and rebuilt URLs field by field or as whole strings.
 */
#include "agent/internal/assist/offer.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

namespace vls::assist {
namespace {

using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so `text` must be a valid URI with a scheme.
boost::urls::url Base(std::string_view text) { return *boost::urls::parse_uri(text); }

TEST(OfferTest, ConsentTimeOutIsTheOffersFromOneTo300SecondsElse60) {
  struct Case {
    std::int64_t seconds;
    base::Duration want;
  };
  // 0 and 301 lie just outside the range, 1 and 300 on its bounds; 1LL << 40 needs more than 32
  // bits.
  for (const Case& c : {Case{0, 60s}, Case{1, 1s}, Case{59, 59s}, Case{300, 300s}, Case{301, 60s},
                        Case{-5, 60s}, Case{1LL << 40, 60s}}) {
    EXPECT_EQ(consentTimeout(c.seconds), c.want) << c.seconds;
  }
}

TEST(OfferTest, StartParametersTakeTheTechnicianTheHostAndTheCapabilities) {
  // "CONTROL_INPUT" is listed twice: control is still granted, and the list compared below must
  // keep both entries in order.
  protocol::AssistedMessage offer{
      .t = "offer",
      .session_id = "s-1",
      .technician = "Julie Martin",
      .capabilities = {"CLIPBOARD_TO_DEVICE", "CONTROL_INPUT", "FILE_TO_DEVICE", "CONTROL_INPUT"},
      .stream_token = "jeton",
      .consent_timeout_seconds = 300};
  session::StartParams params = startParams(offer, "PC-MARIE");
  EXPECT_EQ(params.TechnicianName, "Julie Martin");
  EXPECT_EQ(params.DeviceName, "PC-MARIE");
  EXPECT_TRUE(params.Control);
  EXPECT_TRUE(params.ConsentRequired);
  EXPECT_EQ(params.ConsentTimeout, 300s);
  // startParams never sets these two, so they keep the zero defaults of StartParams.
  EXPECT_EQ(params.FPS, 0);
  EXPECT_EQ(params.Quality, 0);
  EXPECT_EQ(params.Caps, offer.capabilities);  // unchanged: the session itself reads them
  EXPECT_TRUE(params.NoClipboard);
  EXPECT_TRUE(params.NoFiles);
}

TEST(OfferTest, AnOfferWithoutControlInputIsViewOnly) {
  // The match is exact: lower case or a trailing space grants no control.
  for (std::vector<std::string> caps :
       {std::vector<std::string>{}, {"control_input"}, {"CONTROL_INPUT "}, {"REBOOT"}}) {
    protocol::AssistedMessage offer{.t = "offer", .capabilities = caps};
    session::StartParams params = startParams(offer, "");
    EXPECT_FALSE(params.Control) << (caps.empty() ? "" : caps[0]);
    EXPECT_TRUE(params.ConsentRequired);
    EXPECT_EQ(params.ConsentTimeout, 60s);
  }
}

TEST(OfferTest, EndpointsReplaceTheSchemeAndThePathAndDropTheQuery) {
  EXPECT_EQ(
      endpointURL(Base("https://qs.example.test:8443/base/path?x=1"), "wss", "/qs/v1/connect"),
      "wss://qs.example.test:8443/qs/v1/connect");
  EXPECT_EQ(endpointURL(Base("https://qs.example.test"), "https", "/qs/v1/join"),
            "https://qs.example.test/qs/v1/join");
}

TEST(OfferTest, TheSessionIdIsOneEscapedSegmentOfTheStreamPath) {
  const boost::urls::url base = Base("https://qs.example.test:8443/?q=1");
  struct Case {
    std::string id;
    std::string url;  // "" for a refused id
  };
  // In "../../admin" the slashes become %2F, so the dots stay inside one segment and cannot climb
  // the path. "?" and "#" become %3F and %23, or they would start a query or a fragment.
  for (const Case& c : {
           Case{"3f2a-77", "wss://qs.example.test:8443/agent/v1/sessions/3f2a-77/stream"},
           Case{"../../admin",
                "wss://qs.example.test:8443/agent/v1/sessions/..%2F..%2Fadmin/stream"},
           Case{"a?b#c", "wss://qs.example.test:8443/agent/v1/sessions/a%3Fb%23c/stream"},
           Case{"", ""},
           Case{".", ""},
           Case{"..", ""},
       }) {
    base::Result<std::string> url = streamURL(base, c.id);
    if (c.url.empty()) {
      EXPECT_FALSE(url) << c.id;
    } else {
      // ASSERT leaves the test here on an error, before the next line dereferences the result.
      ASSERT_TRUE(url) << c.id;
      EXPECT_EQ(*url, c.url);
    }
  }
}

}  // namespace
}  // namespace vls::assist
