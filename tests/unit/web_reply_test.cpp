/*
 * Checks how replies are built: the fixed headers and their order, the ownership of the body, the
 * JSON text, and the lookup of request headers by name. Error and JSON replies are compared as
 * exact text, so escaping and key order count. The same seven headers are expected on successes
 * and errors, and an attachment adds one more at the end.
 */
#include "web/reply.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zirtavo::web {
namespace {

// Only the content type varies. The lists are compared as vectors, so a changed order fails just
// as a missing header does.
const std::vector<Header> seven_headers(std::string type) {
  return {
      {"Content-Type", std::move(type)},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
       "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
  };
}

TEST(WebReply, ResponseCarriesTheSevenHeadersInOrder) {
  const Reply reply = response("text/css; charset=utf-8", "body{}");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.headers, seven_headers("text/css; charset=utf-8"));
  EXPECT_EQ(*reply.body, "body{}");
}

// Comparing the pointers, not the text, shows that both replies share one string.
TEST(WebReply, ASharedBodyIsCarriedWithoutACopy) {
  const auto text = std::make_shared<const std::string>("[1,2,3]");
  const Reply first = response("application/json", text);
  const Reply second = response("application/json", text);
  EXPECT_EQ(first.body.get(), text.get());
  EXPECT_EQ(second.body.get(), text.get());
  EXPECT_EQ(first.headers, seven_headers("application/json"));
  // No text at all is an empty body, never a missing one.
  const Reply empty = response("text/plain", std::shared_ptr<const std::string>());
  ASSERT_NE(empty.body, nullptr);
  EXPECT_EQ(*empty.body, "");
  ASSERT_NE(Reply{}.body, nullptr);
}

TEST(WebReply, ErrorIsASingleKeyObjectWithItsStatus) {
  const Reply reply = error(403, "Adresse locale requise.");
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(reply.headers, seven_headers("application/json"));
  EXPECT_EQ(*reply.body, "{\"error\":\"Adresse locale requise.\"}");
}

// The quote, the backslash and the line feed each become a two-character escape.
TEST(WebReply, ErrorEscapesItsMessage) {
  EXPECT_EQ(*error(400, "a\"b\\c\nd").body, "{\"error\":\"a\\\"b\\\\c\\nd\"}");
}

// Keys go in as b, a and z, B but come out sorted. B precedes z because capitals have lower byte
// values.
TEST(WebReply, GenericMapsAreCompactWithKeysInByteOrder) {
  json::Map value;
  value["b"] = 1;
  value["a"] = json::Map{{"z", true}, {"B", nullptr}};
  EXPECT_EQ(*json_reply(value).body, "{\"a\":{\"B\":null,\"z\":true},\"b\":1}");
}

// A Record keeps insertion order, so zeta stays ahead of alpha.
TEST(WebReply, RecordsKeepTheirDeclaredOrder) {
  json::Record value;
  value["zeta"] = 1;
  value["alpha"] = 2;
  EXPECT_EQ(*json_reply(value).body, "{\"zeta\":1,\"alpha\":2}");
}

TEST(WebReply, AttachmentAddsTheEighthHeader) {
  const Reply reply = attachment(response("text/csv; charset=utf-8", "a\n"), "zirtavo-check.csv");
  ASSERT_EQ(reply.headers.size(), 8u);
  EXPECT_EQ(reply.headers[7], (Header{"Content-Disposition", "attachment; filename=\"zirtavo-check.csv\""}));
}

// Values come back in order of arrival, and the whole name must match: Hos finds nothing.
TEST(WebReply, HeaderNamesMatchWithoutRegardToAsciiCase) {
  Request request;
  request.headers = {{"host", "a"}, {"X-Other", "b"}, {"HOST", "c"}};
  const auto values = header_values(request, "Host");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], "a");
  EXPECT_EQ(values[1], "c");
  EXPECT_TRUE(header_values(request, "Hos").empty());
}

}  // namespace
}  // namespace zirtavo::web
