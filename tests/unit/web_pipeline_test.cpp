/*
 * Sends raw HTTP requests through the request pipeline and checks the status and body that come
 * back, then tests its length parser, body-reading rule and JSON reader on their own. A fixture
 * holds one server state, and its helper turns text into a request, handles it at a chosen time
 * and settles the result into a reply. The tables pin the order of the checks: Host first, then
 * framing, then public pages, then browser origin, then the launch exchange or the session token,
 * and the route last. A row that breaks two rules therefore shows which check answers first.
 * Requests within one test share the state, so earlier ones can affect later ones.
 */
#include "web/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "storage/listing.hpp"
#include "support/late_reply.hpp"
#include "support/raw_request.hpp"
#include "web/assets.hpp"

namespace zirtavo::web {
namespace {

using testing::raw_request;

const std::string listen = "127.0.0.1:8123";
// Forty-eight lower-case hexadecimal digits. The 47- and 49-character rows are cut from or added
// to this value, and the row that is one byte off needs the last digit to be something other than
// e.
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
// Same length and alphabet as the session token but another value, so a row that swaps the two is
// refused for its value and not for its shape.
const std::string launch = "fedcba9876543210fedcba9876543210fedcba9876543210";
// A fixed instant in place of the real clock, so the expiry tests can stand exactly on the limit
// or one nanosecond before it.
const MonotonicClock::time_point started{std::chrono::hours(1)};

const std::string host_line = "Host: 127.0.0.1:8123\r\n";
// Built from token during start-up. Objects of one file are initialised in the order they are
// written, so this must stay below token.
const std::string token_line = "X-Zirtavo-Token: " + token + "\r\n";

Host sample_host() {
  Host host;
  host.os = "Debian GNU/Linux 12";
  host.architecture = "x86_64";
  host.processor = "Test CPU";
  host.logical_processors = 2;
  return host;
}

// Puts the message between the quotes as it is, without escaping. It matches the server's JSON
// only for messages without quotes, backslashes or control characters, as those below are.
std::string error_body(std::string_view message) { return "{\"error\":\"" + std::string(message) + "\"}"; }

const std::string wrong_host = error_body("Adresse locale requise.");
const std::string bad_framing = error_body("Format de requête non pris en charge.");
const std::string bad_origin = error_body("Origine du navigateur refusée.");
const std::string no_token = error_body("Ouvre le lien indiqué par Zirtavo Check.");
const std::string not_found = error_body("Page introuvable.");

// One row of a table. The raw text is a whole request with its blank line, and the name is printed
// when the row fails.
struct Case {
  std::string name;
  std::string raw;
  unsigned status;
  std::string body;  // empty: not compared
};

// GoogleTest builds a new fixture for each test, so every test starts with an unspent launch token
// and the quit flag down.
class Pipeline : public ::testing::Test {
 protected:
  // Runs the rows in order against the same state, so a row that spent the launch token would
  // change the replies to later rows. The checks are EXPECT and not ASSERT, so one failing row
  // doesn't hide the rest.
  void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const Reply reply = handle(c.raw);
      EXPECT_EQ(reply.status, c.status) << c.name;
      if (!c.body.empty()) {
        EXPECT_EQ(*reply.body, c.body) << c.name;
      }
    }
  }

  // The path each request takes: text to Request, through handle_request with the shared state,
  // then through settle, which yields a finished Reply. The time defaults to the instant the
  // launch token was issued, so a test that doesn't name a time never meets expiry.
  Reply handle(std::string_view raw, MonotonicClock::time_point now = started) {
    return testing::settle(handle_request(raw_request(raw), state, now), state.dashboard);
  }

  // Declared before state because members are built in order and destroyed in reverse: the flag
  // exists before the state receives it and outlives it.
  std::atomic<bool> quit{false};
  // The launch token expires at started + launch_lifetime, the limit the expiry tests use. The
  // quit flag is an atomic, which can't be copied, so the state works on the fixture's own flag
  // and the tests can read it.
  ServerState state = make_server_state(listen, Session(token, Session::Launch{launch, started + launch_lifetime}),
                                        sample_host(), quit);
};

// Only the request line. Each row must add its header lines and then the empty line that ends the
// head.
const std::string api_host = "GET /api/host HTTP/1.1\r\n";

// The API rows with a bad host mostly carry the right token, so Host alone explains the 403.
// Values that lead to the same machine, such as localhost:8123 or port 08123, are refused too,
// since the text is compared and not resolved. Two Host lines fail even when both are right.
TEST_F(Pipeline, HostMustNameTheListenAddressExactly) {
  const std::vector<Case> cases{
      {"right host", api_host + host_line + token_line + "\r\n", 200, ""},
      {"header name in another case", api_host + "hOST: 127.0.0.1:8123\r\n" + token_line + "\r\n", 200, ""},
      {"machine name", api_host + "Host: localhost:8123\r\n" + token_line + "\r\n", 403, wrong_host},
      {"rebound name", api_host + "Host: attacker.example:8123\r\n" + token_line + "\r\n", 403, wrong_host},
      {"no port", api_host + "Host: 127.0.0.1\r\n" + token_line + "\r\n", 403, wrong_host},
      {"trailing dot", api_host + "Host: 127.0.0.1.:8123\r\n" + token_line + "\r\n", 403, wrong_host},
      {"trailing dot after port", api_host + "Host: 127.0.0.1:8123.\r\n" + token_line + "\r\n", 403, wrong_host},
      {"other port", api_host + "Host: 127.0.0.1:8124\r\n" + token_line + "\r\n", 403, wrong_host},
      {"leading zero in port", api_host + "Host: 127.0.0.1:08123\r\n" + token_line + "\r\n", 403, wrong_host},
      {"IPv6 loopback", api_host + "Host: [::1]:8123\r\n" + token_line + "\r\n", 403, wrong_host},
      {"other loopback address", api_host + "Host: 127.0.0.2:8123\r\n" + token_line + "\r\n", 403, wrong_host},
      {"two right hosts", api_host + host_line + host_line + token_line + "\r\n", 403, wrong_host},
      {"no host", api_host + token_line + "\r\n", 403, wrong_host},
      {"empty host", api_host + "Host:\r\n" + token_line + "\r\n", 403, wrong_host},
      {"page with a rebound name", "GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 403, wrong_host},
      // The host check comes first, before the framing checks.
      {"wrong host and chunked", api_host + "Host: localhost:8123\r\nTransfer-Encoding: chunked\r\n\r\n", 403,
       wrong_host},
  };
  expect_cases(cases);
}

// GET and the bodyless POST routes accept no length or a length of zero, while run and storage
// need 1 to 4096 bytes. The length must appear once and agree with the bytes that came. 2^64-1
// still fits in 64 bits and fails on the limit, whereas 2^64 fails as a number.
TEST_F(Pipeline, FramingThatTheServerDoesNotNeedIsRefused) {
  const std::string stop = "POST /api/stop HTTP/1.1\r\n" + host_line + token_line;
  const std::string run = "POST /api/run HTTP/1.1\r\n" + host_line + token_line;
  const std::string storage = "POST /api/storage HTTP/1.1\r\n" + host_line + token_line;
  // Exactly the largest body allowed. The rows that add one space have 4097 bytes, the first size
  // refused.
  const std::string full(4096, ' ');
  const std::vector<Case> cases{
      {"chunked", api_host + host_line + token_line + "Transfer-Encoding: chunked\r\n\r\n", 400, bad_framing},
      {"identity transfer coding", api_host + host_line + token_line + "Transfer-Encoding: identity\r\n\r\n", 400,
       bad_framing},
      {"chunked page", "GET / HTTP/1.1\r\n" + host_line + "transfer-encoding: chunked\r\n\r\n", 400, bad_framing},
      {"expect", run + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n{}", 400, bad_framing},
      {"two equal lengths", api_host + host_line + token_line + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n", 400,
       bad_framing},
      {"zero length", api_host + host_line + token_line + "Content-Length: 0\r\n\r\n", 200, ""},
      {"plus zero", api_host + host_line + token_line + "Content-Length: +0\r\n\r\n", 200, ""},
      {"lone plus", api_host + host_line + token_line + "Content-Length: +\r\n\r\n", 400, bad_framing},
      {"minus zero", api_host + host_line + token_line + "Content-Length: -0\r\n\r\n", 400, bad_framing},
      {"empty length", api_host + host_line + token_line + "Content-Length:\r\n\r\n", 400, bad_framing},
      {"hexadecimal", api_host + host_line + token_line + "Content-Length: 0x0\r\n\r\n", 400, bad_framing},
      {"two pluses", api_host + host_line + token_line + "Content-Length: ++0\r\n\r\n", 400, bad_framing},
      {"length larger than the body", api_host + host_line + token_line + "Content-Length: 1\r\n\r\n", 400,
       bad_framing},
      {"body without a length", stop + "\r\nx", 400, bad_framing},
      {"one byte on stop", stop + "Content-Length: 1\r\n\r\nx", 400, bad_framing},
      {"one byte on quit", "POST /api/quit HTTP/1.1\r\n" + host_line + token_line + "Content-Length: 1\r\n\r\nx", 400,
       bad_framing},
      {"body on a page", "GET / HTTP/1.1\r\n" + host_line + "Content-Length: 1\r\n\r\nx", 400, bad_framing},
      {"run without a body", run + "\r\n", 400, bad_framing},
      {"run with an empty body", run + "Content-Length: 0\r\n\r\n", 400, bad_framing},
      {"run with 4097 bytes", run + "Content-Length: 4097\r\n\r\n" + full + " ", 400, bad_framing},
      {"storage with 4097 bytes", storage + "Content-Length: 4097\r\n\r\n" + full + " ", 400, bad_framing},
      {"run with a length of 2^64-1 and no body",
       run + "Content-Length: 18446744073709551615\r\n\r\n", 400, bad_framing},
      {"length of 2^64", api_host + host_line + token_line + "Content-Length: 18446744073709551616\r\n\r\n", 400,
       bad_framing},
      // A body of 4096 bytes passes the framing checks and meets the next one.
      {"run with 4096 bytes", "POST /api/run HTTP/1.1\r\n" + host_line +
                                  "Origin: http://attacker.example\r\nContent-Length: 4096\r\n\r\n" + full,
       403, bad_origin},
      {"run with +1 as length", "POST /api/run HTTP/1.1\r\n" + host_line +
                                    "Origin: http://attacker.example\r\nContent-Length: +1\r\n\r\n ",
       403, bad_origin},
  };
  expect_cases(cases);
}

// Only the right Host is sent, with no token. The origin headers here would earn an API call a
// 403, so a 200 shows that pages are answered before the origin check.
TEST_F(Pipeline, PagesAreServedToAnyGetWithoutFurtherChecks) {
  const std::vector<std::pair<std::string, std::string>> pages{
      {"/", "text/html; charset=utf-8"},
      {"/installers", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/monitoring.js", "text/javascript; charset=utf-8"},
      {"/session.js", "text/javascript; charset=utf-8"},
      {"/installers.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
  };
  for (const auto& [target, type] : pages) {
    // Another site's origin and a cross-site fetch still get the page: it holds no secret.
    const Reply reply = handle("GET " + target + " HTTP/1.1\r\n" + host_line +
                               "Origin: http://attacker.example\r\nSec-Fetch-Site: cross-site\r\n\r\n");
    EXPECT_EQ(reply.status, 200u) << target;
    // front() on an empty list is undefined, so the test stops here if there are no headers.
    ASSERT_FALSE(reply.headers.empty());
    EXPECT_EQ(reply.headers.front(), (Header{"Content-Type", type})) << target;
    // The result of static_asset is dereferenced unchecked, so each target in the table must be a
    // known asset.
    EXPECT_EQ(*reply.body, static_asset(target)->bytes) << target;
  }
}

// The page is served on the shape of the link alone: GET, / or /installers, and exactly launch=
// with 48 hexadecimal digits. Whether the value is right is decided later by the exchange at
// /api/session. A target that misses the shape falls through to the token check, giving 403
// without a token and 404 with one.
TEST_F(Pipeline, LaunchLinksServeTheirPageForAnyFortyEightHexDigits) {
  // The fixture's launch token in capitals. Its page is served here, yet the exchange refuses the
  // same spelling.
  const std::string upper = "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210";
  const std::string mixed = "aBcDeF9876543210FEDCBA9876543210fedcba9876543210";
  const std::string index = std::string(static_asset("/")->bytes);
  const std::string installers = std::string(static_asset("/installers")->bytes);
  // The extra text must be whole header lines, each with its own line ending, because the lambda
  // adds only the empty line that closes the head.
  const auto get = [](const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\n" + host_line + extra + "\r\n";
  };
  const std::vector<Case> cases{
      {"lower case", get("/?launch=" + launch), 200, index},
      {"upper case", get("/?launch=" + upper), 200, index},
      {"mixed case", get("/?launch=" + mixed), 200, index},
      {"not the current token", get("/?launch=" + std::string(48, '0')), 200, index},
      {"installers", get("/installers?launch=" + launch), 200, installers},
      {"47 digits", get("/?launch=" + launch.substr(1)), 403, no_token},
      {"47 digits with a token", get("/?launch=" + launch.substr(1), token_line), 404, not_found},
      {"49 digits", get("/?launch=" + launch + "0"), 403, no_token},
      {"a letter after f", get("/?launch=" + launch.substr(1) + "g"), 403, no_token},
      {"another parameter first", get("/?x=1&launch=" + launch), 403, no_token},
      {"another parameter after", get("/?launch=" + launch + "&x=1"), 403, no_token},
      {"another page", get("/app.js?launch=" + launch), 403, no_token},
      {"a query on a static target", get("/style.css?v=1"), 403, no_token},
      {"a file name", get("/index.html"), 403, no_token},
      {"encoded slash", get("/%2F"), 403, no_token},
      {"launch link by POST", "POST /?launch=" + launch + " HTTP/1.1\r\n" + host_line + "\r\n", 403, no_token},
      {"HEAD without a token", "HEAD / HTTP/1.1\r\n" + host_line + "\r\n", 403, no_token},
      {"HEAD with a token", "HEAD / HTTP/1.1\r\n" + host_line + token_line + "\r\n", 404, not_found},
  };
  expect_cases(cases);
}

TEST_F(Pipeline, ApiCallsFromOtherOriginsAreRefused) {
  const std::vector<Case> cases{
      {"this origin", api_host + host_line + token_line + "Origin: http://127.0.0.1:8123\r\n\r\n", 200, ""},
      {"null origin", api_host + host_line + token_line + "Origin: null\r\n\r\n", 403, bad_origin},
      {"other port", api_host + host_line + token_line + "Origin: http://127.0.0.1:8124\r\n\r\n", 403, bad_origin},
      {"https", api_host + host_line + token_line + "Origin: https://127.0.0.1:8123\r\n\r\n", 403, bad_origin},
      {"look-alike", api_host + host_line + token_line + "Origin: http://127.0.0.1:8123.attacker.example\r\n\r\n",
       403, bad_origin},
      {"name instead of address", api_host + host_line + token_line + "Origin: http://localhost:8123\r\n\r\n", 403,
       bad_origin},
      {"trailing slash", api_host + host_line + token_line + "Origin: http://127.0.0.1:8123/\r\n\r\n", 403,
       bad_origin},
      {"upper-case scheme", api_host + host_line + token_line + "Origin: HTTP://127.0.0.1:8123\r\n\r\n", 403,
       bad_origin},
      {"two right origins",
       api_host + host_line + token_line + "Origin: http://127.0.0.1:8123\r\nOrigin: http://127.0.0.1:8123\r\n\r\n",
       403, bad_origin},
      {"fetch site none", api_host + host_line + token_line + "Sec-Fetch-Site: none\r\n\r\n", 200, ""},
      {"fetch site same-origin", api_host + host_line + token_line + "Sec-Fetch-Site: same-origin\r\n\r\n", 200, ""},
      {"fetch site cross-site", api_host + host_line + token_line + "Sec-Fetch-Site: cross-site\r\n\r\n", 403,
       bad_origin},
      {"fetch site same-site", api_host + host_line + token_line + "Sec-Fetch-Site: same-site\r\n\r\n", 403,
       bad_origin},
      {"fetch site in another case", api_host + host_line + token_line + "Sec-Fetch-Site: Same-Origin\r\n\r\n", 403,
       bad_origin},
      {"two fetch sites",
       api_host + host_line + token_line + "Sec-Fetch-Site: none\r\nSec-Fetch-Site: none\r\n\r\n", 403, bad_origin},
      // The origin is judged before the token: a foreign page learns nothing about it.
      {"foreign origin without a token", api_host + host_line + "Origin: http://attacker.example\r\n\r\n", 403,
       bad_origin},
      {"cross-site exchange",
       "POST /api/session HTTP/1.1\r\n" + host_line + "Sec-Fetch-Site: cross-site\r\nX-Zirtavo-Launch: " + launch +
           "\r\n\r\n",
       403, bad_origin},
  };
  expect_cases(cases);
}

// The header name may be in any case, but the value must match byte for byte and appear once.
// Without the token an unknown path and a real one both give 403; the 404 appears only once the
// token is right, so the replies don't reveal which routes exist.
TEST_F(Pipeline, ApiCallsNeedTheSessionTokenExactly) {
  std::string off_by_one = token;
  // The token ends in f, so this changes one character and keeps the length at 48.
  off_by_one.back() = 'e';
  std::string upper = token;
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases{
      {"right token", api_host + host_line + token_line + "\r\n", 200, ""},
      {"header name in lower case", api_host + host_line + "x-zirtavo-token: " + token + "\r\n\r\n", 200, ""},
      {"missing", api_host + host_line + "\r\n", 403, no_token},
      {"empty", api_host + host_line + "X-Zirtavo-Token:\r\n\r\n", 403, no_token},
      {"repeated", api_host + host_line + token_line + token_line + "\r\n", 403, no_token},
      {"47 characters", api_host + host_line + "X-Zirtavo-Token: " + token.substr(1) + "\r\n\r\n", 403, no_token},
      {"49 characters", api_host + host_line + "X-Zirtavo-Token: " + token + "0\r\n\r\n", 403, no_token},
      {"one byte off", api_host + host_line + "X-Zirtavo-Token: " + off_by_one + "\r\n\r\n", 403, no_token},
      {"upper case", api_host + host_line + "X-Zirtavo-Token: " + upper + "\r\n\r\n", 403, no_token},
      {"launch token instead", api_host + host_line + "X-Zirtavo-Token: " + launch + "\r\n\r\n", 403, no_token},
      {"token in the query", "GET /api/host?token=" + token + " HTTP/1.1\r\n" + host_line + "\r\n", 403, no_token},
      {"query string without a token", "GET /api/status?x=1 HTTP/1.1\r\n" + host_line + "\r\n", 403, no_token},
      {"query string with a token", "GET /api/status?x=1 HTTP/1.1\r\n" + host_line + token_line + "\r\n", 404,
       not_found},
      {"unknown route", "GET /api/nothing HTTP/1.1\r\n" + host_line + token_line + "\r\n", 404, not_found},
      {"other method", "PUT /api/host HTTP/1.1\r\n" + host_line + token_line + "\r\n", 404, not_found},
      {"quit by GET", "GET /api/quit HTTP/1.1\r\n" + host_line + token_line + "\r\n", 404, not_found},
      {"trailing slash", "GET /api/host/ HTTP/1.1\r\n" + host_line + token_line + "\r\n", 404, not_found},
  };
  expect_cases(cases);
  // The table includes a GET on /api/quit with the right token. Its 404 must also leave the flag
  // untouched.
  EXPECT_FALSE(quit.load());
}

// The body must equal the compact dump of the same host record the state was built from.
TEST_F(Pipeline, HostRouteServesTheStartUpInventoryAsARecord) {
  const Reply reply = handle(api_host + host_line + token_line + "\r\n");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.headers.front(), (Header{"Content-Type", "application/json"}));
  EXPECT_EQ(*reply.body, json::dump(to_json(sample_host()), json::Layout::compact));
  // rfind with position 0 can match only at the start, so this tests a prefix. It pins os before
  // architecture: if to_json changed to sorted keys, the comparison above would still pass,
  // because both of its sides would change together.
  EXPECT_EQ(reply.body->rfind("{\"os\":\"Debian GNU/Linux 12\",\"architecture\":", 0), 0u) << *reply.body;
}

// Comparing with installers_catalogue() shows that the bytes are passed on unchanged, but not that
// they are valid JSON, so accept checks that separately.
TEST_F(Pipeline, InstallersRouteServesTheEmbeddedCatalogue) {
  const Reply reply = handle("GET /api/installers HTTP/1.1\r\n" + host_line + token_line + "\r\n");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.headers.front(), (Header{"Content-Type", "application/json"}));
  EXPECT_EQ(*reply.body, installers_catalogue());
  EXPECT_TRUE(json::Map::accept(*reply.body));
}

// Handling the request only raises the flag and replies; the caller still gets its answer and the
// flag can be read afterwards.
TEST_F(Pipeline, QuitRepliesClosedAndSetsTheFlag) {
  const Reply reply = handle("POST /api/quit HTTP/1.1\r\n" + host_line + token_line + "\r\n");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(*reply.body, "{\"closed\":true}");
  EXPECT_TRUE(quit.load());
}

// Two refusals for different reasons: the first lacks the token, the second has it but comes from
// a null origin. The flag is read after both, so neither may raise it.
TEST_F(Pipeline, QuitWithoutTheTokenChangesNothing) {
  EXPECT_EQ(handle("POST /api/quit HTTP/1.1\r\n" + host_line + "\r\n").status, 403u);
  EXPECT_EQ(handle("POST /api/quit HTTP/1.1\r\n" + host_line + token_line + "Origin: null\r\n\r\n").status, 403u);
  EXPECT_FALSE(quit.load());
}

// The launch exchange, reached through the pipeline.
std::string exchange_request(const std::string& extra) {
  // No session token is sent, since this is the route that hands it out. The extra text must be
  // complete header lines; with an empty one the request simply lacks a launch value.
  return "POST /api/session HTTP/1.1\r\n" + host_line + extra + "\r\n";
}
const std::string launch_line = "X-Zirtavo-Launch: " + launch + "\r\n";
// These three refusals share status 403, so only the body tells a spent token from a late or a
// wrong one.
const std::string used = error_body("Ce lien d’ouverture a déjà été utilisé.");
const std::string expired = error_body("Ce lien d’ouverture a expiré.");
const std::string invalid = error_body("Lien d’ouverture invalide.");
const std::string granted = "{\"token\":\"" + token + "\"}";

// Both requests are identical and happen at the same instant, so only the state left behind by the
// first can explain the second reply.
TEST_F(Pipeline, ExchangeTradesTheLaunchTokenOnce) {
  const Reply first = handle(exchange_request(launch_line));
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(*first.body, granted);
  const Reply second = handle(exchange_request(launch_line));
  EXPECT_EQ(second.status, 403u);
  EXPECT_EQ(*second.body, used);
}

// Wrong values get the invalid message, while bad framing and a foreign origin are stopped earlier
// with their own. GET isn't an exchange at all and meets the token check. None of these may spend
// the token, which the last request proves.
TEST_F(Pipeline, WrongLaunchValuesDoNotConsumeTheToken) {
  std::string upper = launch;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases{
      {"missing", exchange_request(""), 403, invalid},
      {"session token instead", exchange_request("X-Zirtavo-Launch: " + token + "\r\n"), 403, invalid},
      {"upper case", exchange_request("X-Zirtavo-Launch: " + upper + "\r\n"), 403, invalid},
      {"one character short", exchange_request("X-Zirtavo-Launch: " + launch.substr(1) + "\r\n"), 403, invalid},
      {"repeated", exchange_request(launch_line + launch_line), 403, invalid},
      {"with a body", exchange_request(launch_line + "Content-Length: 1\r\n\r\nx").substr(0), 400, bad_framing},
      {"from another origin", exchange_request(launch_line + "Origin: http://attacker.example\r\n"), 403, bad_origin},
      {"by GET", "GET /api/session HTTP/1.1\r\n" + host_line + launch_line + "\r\n", 403, no_token},
  };
  expect_cases(cases);
  // The right value after all the failures still earns the session token. The lower-case header
  // name shows that only the value is compared exactly.
  const Reply right = handle(exchange_request("x-zirtavo-launch: " + launch + "\r\n"));
  EXPECT_EQ(right.status, 200u);
  EXPECT_EQ(*right.body, granted);
}

// The limit itself is already too late: the token is good from started up to, but not including,
// started + launch_lifetime.
TEST_F(Pipeline, ExchangeAfterExpiryDiscardsTheLaunchToken) {
  const Reply late = handle(exchange_request(launch_line), started + launch_lifetime);
  EXPECT_EQ(late.status, 403u);
  EXPECT_EQ(*late.body, expired);
  // Same request at the same instant, but the answer is now "used" and not "expired", because the
  // first late attempt removed the token from the session.
  const Reply again = handle(exchange_request(launch_line), started + launch_lifetime);
  EXPECT_EQ(*again.body, used);
}

// One nanosecond before the limit still succeeds. Together with the test above this fixes the
// boundary exactly.
TEST_F(Pipeline, ExchangeJustBeforeExpirySucceeds) {
  const Reply reply = handle(exchange_request(launch_line), started + launch_lifetime - std::chrono::nanoseconds(1));
  EXPECT_EQ(*reply.body, granted);
}

// A session without a launch token answers as if it had been spent. This is judged before the
// header is looked at: a missing value gets the "used" reply here, though it is "invalid" while a
// token is waiting.
TEST_F(Pipeline, WithoutALaunchTokenEveryExchangeIsRefused) {
  state.session = Session(token, std::nullopt);
  EXPECT_EQ(*handle(exchange_request(launch_line)).body, used);
  EXPECT_EQ(*handle(exchange_request("")).body, used);
  // The session token itself still opens the API.
  EXPECT_EQ(handle(api_host + host_line + token_line + "\r\n").status, 200u);
}

// The decision needs only the head, so the rows have no body. It is true for POST to exactly
// /api/run or /api/storage with one length from 1 to 4096 and neither Expect nor
// Transfer-Encoding. Even a query such as ?x makes it another target.
TEST(WebReadsBody, OnlyTheTwoBodyRoutesWithAnAcceptableLength) {
  struct BodyCase {
    std::string raw;
    bool reads;
  };
  const std::vector<BodyCase> cases{
      {"POST /api/run HTTP/1.1\r\nContent-Length: 10\r\n\r\n", true},
      {"POST /api/storage HTTP/1.1\r\nContent-Length: 4096\r\n\r\n", true},
      {"POST /api/run HTTP/1.1\r\nContent-Length: +1\r\n\r\n", true},
      {"POST /api/run HTTP/1.1\r\nContent-Length: 4097\r\n\r\n", false},
      {"POST /api/run HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
      {"POST /api/run HTTP/1.1\r\n\r\n", false},
      {"POST /api/run HTTP/1.1\r\nContent-Length: 10\r\nContent-Length: 10\r\n\r\n", false},
      {"POST /api/run HTTP/1.1\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n", false},
      {"POST /api/run HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"POST /api/run?x HTTP/1.1\r\nContent-Length: 10\r\n\r\n", false},
      {"PUT /api/run HTTP/1.1\r\nContent-Length: 10\r\n\r\n", false},
      {"POST /api/stop HTTP/1.1\r\nContent-Length: 1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(reads_body(raw_request(c.raw)), c.reads) << c.raw;
}

// Leading zeros are harmless, so 0004096 is 4096, but blanks, signs other than one plus, and other
// notations give no value.
TEST(WebContentLength, UnsignedDecimalWithOneOptionalPlus) {
  EXPECT_EQ(parse_content_length("0"), 0u);
  EXPECT_EQ(parse_content_length("+17"), 17u);
  EXPECT_EQ(parse_content_length("0004096"), 4096u);
  // 2^64-1, the largest value that fits. The next number is in the list below; arithmetic that
  // wrapped would turn it into 0, which would pass as an empty body.
  EXPECT_EQ(parse_content_length("18446744073709551615"), 18446744073709551615ull);
  for (const char* bad : {"", "+", "-", "-1", "++1", "1 ", " 1", "1.0", "0x10", "18446744073709551616",
                          "99999999999999999999", "1,1"}) {
    EXPECT_FALSE(parse_content_length(bad)) << bad;
  }
}

// Builds the request directly, without the pipeline and without a Content-Length, so read_json
// must judge the size from the body itself.
Request json_request(std::vector<Header> headers, std::string body) {
  Request request{"POST", "/api/run", std::move(headers), std::move(body)};
  return request;
}

// read_json takes the parser as an argument and gives an empty result on any refusal, whether from
// the content type, the size or the parser. Blanks after the record are allowed, but a second
// record or other text is not.
TEST(WebReadJson, ExactContentTypeAndSizeThenAStrictRecord) {
  const std::string test = R"({"kind":"cpu","seconds":5})";
  const Header json_type{"Content-Type", "application/json"};
  const auto read = read_json(json_request({json_type}, test), parse_test);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, Kind::cpu);
  EXPECT_EQ(read->seconds, 5u);

  EXPECT_TRUE(read_json(json_request({{"content-type", "application/json"}}, test), parse_test));
  EXPECT_TRUE(read_json(json_request({json_type}, test + " \n\t"), parse_test));
  // The record has 26 bytes, so 4070 spaces bring the body to exactly 4096. The refused row of
  // 4097 bytes has one space more and is otherwise the same.
  EXPECT_TRUE(read_json(json_request({json_type}, test + std::string(4096 - test.size(), ' ')), parse_test));

  // Each row changes one thing in a request that is otherwise accepted, so its name gives the
  // reason for the refusal.
  struct Refused {
    std::string name;
    std::vector<Header> headers;
    std::string body;
  };
  const std::vector<Refused> refused{
      {"charset parameter", {{"Content-Type", "application/json; charset=utf-8"}}, test},
      {"other case", {{"Content-Type", "Application/JSON"}}, test},
      {"trailing space kept by the reader", {{"Content-Type", "application/json "}}, test},
      {"text/plain", {{"Content-Type", "text/plain"}}, test},
      {"no content type", {}, test},
      {"two content types", {json_type, json_type}, test},
      {"empty body", {json_type}, ""},
      {"4097 bytes", {json_type}, test + std::string(4097 - test.size(), ' ')},
      {"text after the record", {json_type}, test + " x"},
      {"two records", {json_type}, test + test},
      {"not a test", {json_type}, R"({"kind":"cpu"})"},
  };
  for (const Refused& r : refused) EXPECT_FALSE(read_json(json_request(r.headers, r.body), parse_test)) << r.name;
}

TEST(WebReadJson, ReadsAScanRequest) {
  // In the raw literal both backslashes reach the JSON text, where they are one escaped backslash.
  // The expected value below is an ordinary literal, so it also holds a single one.
  const auto read = read_json(json_request({{"Content-Type", "application/json"}}, R"({"directory":"C:\\Temp"})"),
                              storage::parse_scan_request);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->directory, "C:\\Temp");
  // Same value under another key: the header and size are fine, so the refusal comes from the
  // parser.
  EXPECT_FALSE(read_json(json_request({{"Content-Type", "application/json"}}, R"({"folder":"C:\\Temp"})"),
                         storage::parse_scan_request));
}

}  // namespace
}  // namespace zirtavo::web
