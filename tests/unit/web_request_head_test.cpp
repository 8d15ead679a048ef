/*
 * Tests how a request head is found in incoming bytes, parsed, and answered when it can't be read.
 * head_length and HeadScanner locate its end, the scanner keeping its place between reads.
 * parse_head then yields the method, target and fields, or a head marked as not well formed with
 * whatever fields were readable. unreadable_head uses those fields to choose between the Host
 * refusal and the framing refusal, and declared_body_length says how many body bytes should
 * follow.
 */
#include "web/request_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web/pipeline.hpp"

namespace zirtavo::web {
namespace {

const std::string listen = "127.0.0.1:8123";

std::string body_of(const Reply& reply) { return *reply.body; }

// The length counts the closing empty line: 16 bytes of request line, 9 of Host and 2 for the end
// make 27. Without a request line, empty lines alone don't end anything, so the result is empty.
TEST(RequestHeadLength, EndsAtTheFirstEmptyLineAfterTheRequestLine) {
  const struct {
    std::string bytes;
    std::optional<std::size_t> length;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next HTTP/1.1\r\n\r\n", 27},  // a pipelined request stays
      {"GET / HTTP/1.1\r\n\r\n", 18},
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22},  // empty lines before the request line belong to it
      {"GET / HTTP/1.1\nHost: a\n\n", 24},    // bare line feeds end lines too (the head is then refused)
      {"GET / HTTP/1.1\r\nHost: a\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", std::nullopt},
      {"\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(head_length(c.bytes), c.length) << c.bytes;
}

TEST(RequestHeadLength, AHeadSentByteByByteIsLookedAtOnce) {
  // A long head whose bytes come one by one: every call sees all that came so far, yet each byte
  // is looked at once, and the end found is the one of the whole text.
  std::string head = "\r\nGET / HTTP/1.1\r\n";
  for (int i = 0; i < 400; ++i) head += "X-Field-" + std::to_string(i) + ": some value\r\n";
  head += "\r\n";
  const std::string bytes = head + "GET /next HTTP/1.1\r\n\r\n";
  for (const char* ending : {"\r\n", "\n"}) {
    SCOPED_TRACE(ending[0] == '\r' ? "CRLF" : "LF");
    std::string text = bytes;
    // The second round removes every carriage return, so the same head is tested with bare line
    // feeds.
    if (ending[0] == '\n') {
      std::string bare;
      for (char c : text) {
        if (c != '\r') bare += c;
      }
      text = bare;
    }
    const auto whole = head_length(text);
    ASSERT_TRUE(whole.has_value());
    HeadScanner scanner;
    std::optional<std::size_t> found;
    std::size_t received = 0;
    // Each call passes the whole text received so far, one byte longer than before, and stops at
    // the first success.
    while (!found && received < text.size()) {
      ++received;
      found = scanner.scan(std::string_view(text).substr(0, received));
    }
    EXPECT_EQ(found, whole);
    // The end must be reported as soon as its last byte arrives. The next check shows that earlier
    // bytes weren't read again, which would make the count grow with every call.
    EXPECT_EQ(received, *whole);
    EXPECT_EQ(scanner.bytes_looked_at(), *whole);
    // After a reset, the next head is found in the bytes that follow.
    scanner.reset();
    // The reset also restarts the offsets: the second length is counted from the start of the
    // remaining text, not from the start of the first head.
    const std::string_view rest = std::string_view(text).substr(*whole);
    EXPECT_EQ(scanner.scan(rest), head_length(rest));
    EXPECT_EQ(scanner.bytes_looked_at(), *head_length(rest));
  }
}

TEST(RequestHeadLength, PiecesGiveTheSameEndAsTheWholeText) {
  // Every split of each case's bytes into two reads finds what one read finds.
  for (const std::string text : {"GET / HTTP/1.1\r\nHost: a\r\n\r\nrest", "\r\n\n\r\nGET / HTTP/1.1\r\n\r\n",
                                 "GET / HTTP/1.1\nHost: a\n\n", "\r\r\nGET / HTTP/1.1\r\n\r\n",
                                 "GET / HTTP/1.1\r\nA: b\r\n\r", "\r\n\r\n"}) {
    for (std::size_t split = 0; split <= text.size(); ++split) {
      HeadScanner scanner;
      auto found = scanner.scan(std::string_view(text).substr(0, split));
      // The second call gets the full text again, not just the new piece, because the scanner
      // remembers how far it has looked.
      if (!found) found = scanner.scan(text);
      EXPECT_EQ(found, head_length(text)) << text << " split at " << split;
    }
  }
}

// Blanks around a value are removed, so "+12 " becomes "+12", while the tab inside a value stays.
// Names keep their case, repeated fields stay separate and in order, and bytes above ASCII pass
// through. The version is major times ten plus minor: 1.1 gives 11.
TEST(RequestHead, AWellFormedHeadKeepsMethodTargetAndFieldsAsSent) {
  const RequestHead head = parse_head(
      "POST /api/run?x=%20 HTTP/1.1\r\nhost:127.0.0.1:8123\r\nContent-Length: +12 \r\nX-Empty:\r\n"
      "X-Tab:\ta\tb\t\r\nHOST: second\r\nX-Latin: caf\xC3\xA9\r\n\r\n");
  ASSERT_TRUE(head.well_formed);
  EXPECT_EQ(head.request.method, "POST");
  EXPECT_EQ(head.request.target, "/api/run?x=%20");
  EXPECT_EQ(head.version, 11u);
  EXPECT_TRUE(head.keep_alive);
  const std::vector<Header> expected{{"host", "127.0.0.1:8123"}, {"Content-Length", "+12"}, {"X-Empty", ""},
                                     {"X-Tab", "a\tb"},          {"HOST", "second"},         {"X-Latin", "caf\xC3\xA9"}};
  EXPECT_EQ(head.request.headers, expected);
  EXPECT_TRUE(head.request.body.empty());
}

// Version 1.1 stays open unless told to close, and 1.0 closes unless told to stay open. Options
// are compared as whole list items in any case, so CLOSE after a comma counts but closed doesn't.
// One close outweighs a keep-alive.
TEST(RequestHead, KeepAliveFollowsTheVersionAndTheConnectionOptions) {
  const struct {
    std::string head;
    unsigned version;
    bool keep_alive;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 11, true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 11, false},
      {"GET / HTTP/1.1\r\nConnection: Upgrade, CLOSE\r\n\r\n", 11, false},
      {"GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", 11, false},
      {"GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", 11, true},
      {"GET / HTTP/1.0\r\n\r\n", 10, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 10, true},
  };
  for (const auto& c : cases) {
    const RequestHead head = parse_head(c.head);
    ASSERT_TRUE(head.well_formed) << c.head;
    EXPECT_EQ(head.version, c.version) << c.head;
    EXPECT_EQ(head.keep_alive, c.keep_alive) << c.head;
  }
}

// Lines that aren't fields are left out, while fields with a forbidden byte in the value are kept
// as they came. The method stays empty even when the request line was fine, and the connection
// isn't kept alive.
TEST(RequestHead, ABrokenHeadStillGivesTheFieldsThatCouldBeRead) {
  const struct {
    std::string name;
    std::string head;
    std::vector<Header> readable;
  } cases[] = {
      {"unknown version", "GET / HTTX/1.1\r\nHost: h\r\n\r\n", {{"Host", "h"}}},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", {{"Host", "h"}}},
      {"no target", "GET  HTTP/1.1\r\nHost: h\r\n\r\n", {{"Host", "h"}}},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", {{"Host", "h"}}},
      {"control character in target", "GET /\x01 HTTP/1.1\r\nHost: h\r\n\r\n", {{"Host", "h"}}},
      {"bad method", "G(T / HTTP/1.1\r\nHost: h\r\n\r\n", {{"Host", "h"}}},
      {"field without a colon", "GET / HTTP/1.1\r\nBad Header\r\nHost: h\r\n\r\n", {{"Host", "h"}}},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : h\r\nX: 1\r\n\r\n", {{"X", "1"}}},
      {"folded line", "GET / HTTP/1.1\r\nX: 1\r\n 2\r\nHost: h\r\n\r\n", {{"X", "1"}, {"Host", "h"}}},
      {"empty name", "GET / HTTP/1.1\r\n: v\r\nHost: h\r\n\r\n", {{"Host", "h"}}},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nHost: h\0x\r\n\r\n", 29), {{"Host", std::string("h\0x", 3)}}},
      {"carriage return in a value", "GET / HTTP/1.1\r\nHost: h\rx\r\n\r\n", {{"Host", "h\rx"}}},
      {"DEL in a value", "GET / HTTP/1.1\r\nHost: h\x7F\r\n\r\n", {{"Host", "h\x7F"}}},
      {"bare line feed", "GET / HTTP/1.1\r\nHost: h\nX: 1\r\n\r\n", {{"Host", "h"}, {"X", "1"}}},
  };
  // The NUL row gives its lengths explicitly, since a string built from a plain literal would end
  // at the NUL.
  for (const auto& c : cases) {
    const RequestHead head = parse_head(c.head);
    EXPECT_FALSE(head.well_formed) << c.name;
    EXPECT_EQ(head.request.headers, c.readable) << c.name;
    EXPECT_TRUE(head.request.method.empty()) << c.name;
    EXPECT_FALSE(head.keep_alive) << c.name;
  }
}

TEST(RequestHead, AHeadCutAtTheSizeLimitIsNeverWellFormedAndLeavesItsLastLineOut) {
  // The false argument marks the head as cut off. Its last line, X: aaaa, might continue, so it
  // isn't reported as a field.
  const RequestHead head = parse_head("GET / HTTP/1.1\r\nHost: h\r\nX: aaaa", false);
  EXPECT_FALSE(head.well_formed);
  EXPECT_EQ(head.request.headers, (std::vector<Header>{{"Host", "h"}}));
}

// This is why a broken head keeps its readable fields: exactly one right Host gives 400, anything
// else 403. "Host :" isn't a field, so that head counts as having no Host, and the value with a
// control byte is kept but doesn't match.
TEST(UnreadableHead, AWrongHostIsRefusedBeforeTheFraming) {
  const struct {
    std::string name;
    std::string head;
    unsigned status;
  } cases[] = {
      {"right Host", "GET / HTTX/1.1\r\nHost: 127.0.0.1:8123\r\n\r\n", 400},
      {"right Host, lower-case name", "GET / HTTP/1.1\r\nhOST: 127.0.0.1:8123\r\nBad Header\r\n\r\n", 400},
      {"no Host", "GET / HTTX/1.1\r\n\r\n", 403},
      {"another Host", "GET / HTTP/1.1\r\nHost: example.com\r\nBad Header\r\n\r\n", 403},
      {"the address without its port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Header\r\n\r\n", 403},
      {"two right Hosts", "GET / HTTX/1.1\r\nHost: 127.0.0.1:8123\r\nHost: 127.0.0.1:8123\r\n\r\n", 403},
      {"a Host that breaks the syntax", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8123\x01\r\n\r\n", 403},
      {"a Host line that is not a field", "GET / HTTP/1.1\r\nHost : 127.0.0.1:8123\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    const Reply reply = unreadable_head(parse_head(c.head).request, listen);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(body_of(reply), c.status == 403 ? "{\"error\":\"Adresse locale requise.\"}"
                                              : "{\"error\":\"Format de requête non pris en charge.\"}")
        << c.name;
    EXPECT_EQ(reply.headers.size(), 7u) << c.name;
  }
}

// No length header means 0, which differs from the empty result for a length that can't be
// accepted. A valid length is still refused beside Transfer-Encoding, and so are two equal ones.
TEST(DeclaredBodyLength, OnlyOnePlainLengthIsAccepted) {
  const struct {
    std::vector<Header> headers;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {{}, 0},
      {{{"Content-Length", "0"}}, 0},
      {{{"content-length", "+0"}}, 0},
      {{{"Content-Length", "+42"}}, 42},
      {{{"Content-Length", "++1"}}, std::nullopt},
      {{{"Content-Length", "1"}, {"Content-Length", "1"}}, std::nullopt},
      {{{"Content-Length", "1"}, {"Transfer-Encoding", "chunked"}}, std::nullopt},
      {{{"Expect", "100-continue"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Request request;
    request.headers = c.headers;
    EXPECT_EQ(declared_body_length(request), c.length) << (c.headers.empty() ? "" : c.headers.front().value);
  }
}

}  // namespace
}  // namespace zirtavo::web
