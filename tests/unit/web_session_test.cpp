/*
 * Checks the session's secrets from creation to use: random tokens are drawn and compared, a
 * session is built with or without a launch token, and the dashboard address is formed from
 * whichever token applies. The last test trades a launch token for a granted reply, after which
 * the launch token is gone and the session token remains. Times are passed in as fixed points, so
 * expiry is checked without waiting.
 */
#include "web/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/raw_request.hpp"

namespace zirtavo::web {
namespace {

// An empty string passes too, so length has to be checked separately.
bool is_lower_hex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(WebSession, RandomTokensAreFortyEightLowerCaseHexDigitsAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto token = random_token();
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->size(), 48u);
    EXPECT_TRUE(is_lower_hex(*token)) << *token;
    seen.insert(*token);
  }
  // With 192 random bits per token, a repeat among 64 would point to a broken generator, not
  // chance.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(WebSession, TokensUseEveryHexDigitInBothPositions) {
  // Two digits per byte, high digit first: over many tokens both halves of a byte take all
  // sixteen values (a fault such as writing one nibble twice would leave some unused).
  std::set<char> high;
  std::set<char> low;
  // 64 tokens of 24 bytes give 1536 samples per position, so missing one of sixteen digits by
  // chance is practically impossible.
  for (int i = 0; i < 64; ++i) {
    const std::string token = *random_token();
    for (std::size_t j = 0; j < token.size(); j += 2) {
      high.insert(token[j]);
      low.insert(token[j + 1]);
    }
  }
  EXPECT_EQ(high.size(), 16u);
  EXPECT_EQ(low.size(), 16u);
}

TEST(WebSession, SameTokenComparesLengthAndEveryByte) {
  const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(same_token(token, token));
  EXPECT_FALSE(same_token("", token));
  EXPECT_FALSE(same_token(token.substr(0, 47), token));
  EXPECT_FALSE(same_token(token + "0", token));
  for (std::size_t i = 0; i < token.size(); ++i) {
    std::string changed = token;
    // The replacement always differs from the original: '0' becomes '1' and any other digit
    // becomes '0'.
    changed[i] = changed[i] == '0' ? '1' : '0';
    EXPECT_FALSE(same_token(changed, token)) << i;
  }
  std::string high_bit = token;
  // Only the top bit changes, 0x35 to 0xB5, which a comparison limited to seven bits would miss.
  high_bit[5] = static_cast<char>(high_bit[5] | 0x80);
  EXPECT_FALSE(same_token(high_bit, token));
}

TEST(WebSession, CreateMakesALaunchTokenOnlyWhenAsked) {
  const MonotonicClock::time_point now{std::chrono::seconds(1000)};
  auto with_launch = Session::create(true, now);
  ASSERT_TRUE(with_launch);
  ASSERT_TRUE(with_launch->launch());
  EXPECT_EQ(with_launch->launch()->expiry, now + std::chrono::seconds(120));
  EXPECT_EQ(with_launch->launch()->token.size(), 48u);
  EXPECT_NE(with_launch->launch()->token, with_launch->token());
  EXPECT_TRUE(is_lower_hex(with_launch->token()));

  auto without = Session::create(false, now);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->launch());
  EXPECT_TRUE(without->accepts(without->token()));
}

TEST(WebSession, AddressFormsFollowTheLaunchToken) {
  const std::string token(48, 'a');
  const std::string launch(48, 'b');
  // The expiry is irrelevant here, since building an address takes no time argument. The launch
  // token goes in the query, while the session token goes in the fragment, which browsers do not
  // send to the server.
  const Session opened(token, Session::Launch{launch, MonotonicClock::time_point{}});
  const Session no_open(token, std::nullopt);
  EXPECT_EQ(dashboard_address("127.0.0.1:8080", false, opened), "http://127.0.0.1:8080/?launch=" + launch);
  EXPECT_EQ(dashboard_address("127.0.0.1:8080", true, opened), "http://127.0.0.1:8080/installers?launch=" + launch);
  EXPECT_EQ(dashboard_address("127.0.0.1:8080", false, no_open), "http://127.0.0.1:8080/#" + token);
  EXPECT_EQ(dashboard_address("127.0.0.1:41000", true, no_open), "http://127.0.0.1:41000/installers#" + token);
}

TEST(WebSession, ExchangeRepliesCarryTheSevenHeaders) {
  const std::string token(48, 'a');
  const std::string launch(48, 'b');
  const MonotonicClock::time_point start{std::chrono::seconds(5)};
  Session session(token, Session::Launch{launch, start + launch_lifetime});
  // Without the launch header the exchange is refused, and the launch token must survive that for
  // the next call to succeed.
  const Reply refused = session.exchange(testing::raw_request("POST /api/session HTTP/1.1\r\n\r\n"), start);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.headers.size(), 7u);
  const Reply granted = session.exchange(
      testing::raw_request("POST /api/session HTTP/1.1\r\nX-Zirtavo-Launch: " + launch + "\r\n\r\n"), start);
  EXPECT_EQ(granted.status, 200u);
  EXPECT_EQ(granted.headers.size(), 7u);
  EXPECT_EQ(granted.headers.front(), (Header{"Content-Type", "application/json"}));
  EXPECT_FALSE(session.launch());
  EXPECT_EQ(session.token(), token);
}

}  // namespace
}  // namespace zirtavo::web
