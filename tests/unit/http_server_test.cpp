// The HTTP layer on its own: a server with small limits and short timeouts, and raw clients on
// the loopback address. Every wait has a deadline.

#include "web/http_server.hpp"

#include <utility>  // before Asio, which relies on it without including it

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "web/reply.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::web {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Received {
  unsigned status = 0;
  std::string head;  // status line and header fields, each ended by CRLF
  std::string body;
};

// One client connection, driven from the test's thread: what it sends goes out at once, and
// every read stops at its deadline.
class Client {
 public:
  explicit Client(const HttpServer& server) : socket_(io_) {
    const std::string& address = server.listen_address();
    const auto colon = address.rfind(':');
    const tcp::endpoint endpoint(net::ip::make_address(address.substr(0, colon)),
                                 static_cast<unsigned short>(std::stoul(address.substr(colon + 1))));
    socket_.connect(endpoint);
    socket_.set_option(tcp::no_delay(true));
  }

  // False once the server has ended the connection.
  bool send(std::string_view bytes) {
    boost::system::error_code failed;
    net::write(socket_, net::buffer(bytes.data(), bytes.size()), failed);
    return !failed;
  }

  // One reply, its body framed by Content-Length (none for a reply to HEAD); nothing when the
  // connection ends or the deadline passes first.
  std::optional<Received> receive(std::chrono::milliseconds timeout = 2s, bool has_body = true) {
    const auto deadline = Clock::now() + timeout;
    std::size_t head_end = 0;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (fill(deadline) != Read::data) return std::nullopt;
    }
    Received reply;
    reply.head = buffer_.substr(0, head_end + 2);
    reply.status = static_cast<unsigned>(std::stoul(reply.head.substr(9, 3)));
    std::size_t length = 0;
    const std::string field = "\r\nContent-Length: ";
    if (const auto at = reply.head.find(field); has_body && at != std::string::npos) {
      length = std::stoul(reply.head.substr(at + field.size()));
    }
    while (buffer_.size() < head_end + 4 + length) {
      if (fill(deadline) != Read::data) return std::nullopt;
    }
    reply.body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    return reply;
  }

  // True when the server ends the connection within `timeout` and sends nothing before.
  bool closed_within(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const std::size_t before = buffer_.size();
    Read read = Read::data;
    while ((read = fill(deadline)) == Read::data) {
    }
    return read == Read::ended && buffer_.size() == before;
  }

 private:
  enum class Read { data, ended, timed_out };

  // Reads what has come, waiting until `deadline` at most.
  Read fill(Clock::time_point deadline) {
    char chunk[16384];
    bool done = false;
    boost::system::error_code result;
    std::size_t got = 0;
    socket_.async_read_some(net::buffer(chunk), [&](const boost::system::error_code& ec, std::size_t bytes) {
      done = true;
      result = ec;
      got = bytes;
    });
    io_.restart();
    io_.run_until(deadline);
    if (!done) {
      // The read ends at once when cancelled, with what had come meanwhile if anything.
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    buffer_.append(chunk, got);
    if (got > 0) return Read::data;
    return result == net::error::operation_aborted ? Read::timed_out : Read::ended;
  }

  net::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

std::unique_ptr<HttpServer> start(HttpLimits limits) {
  auto server = HttpServer::start("127.0.0.1", 0, limits);
  if (!server) throw std::runtime_error("the server did not start: " + server.error());
  return std::move(*server);
}

std::string get(const HttpServer& server, const std::string& target, const std::string& fields = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + server.listen_address() + "\r\n" + fields + "\r\n";
}

// The next request handed to the serving thread, waited for up to two seconds.
std::optional<Incoming> take(HttpServer& server) {
  auto next = server.next(2s);
  if (!next) {
    ADD_FAILURE() << next.error();
    return std::nullopt;
  }
  if (!*next) ADD_FAILURE() << "no request reached the serving thread";
  return std::move(*next);
}

// True when no request reaches the serving thread within `timeout`.
bool nothing_handed_over(HttpServer& server, std::chrono::milliseconds timeout) {
  const auto next = server.next(timeout);
  return next && !*next;
}

// Sends a request for `target` on `client`, answers it with a body naming the target and checks
// that the client receives that reply.
void serve_one(HttpServer& server, Client& client, const std::string& target) {
  ASSERT_TRUE(client.send(get(server, target)));
  const auto incoming = take(server);
  ASSERT_TRUE(incoming);
  ASSERT_EQ(incoming->request.target, target);
  server.send(incoming->connection, response("text/plain; charset=utf-8", "reply to " + target));
  const auto reply = client.receive();
  ASSERT_TRUE(reply) << target;
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body, "reply to " + target);
}

HttpLimits small_limits() {
  HttpLimits limits;
  limits.max_connections = 3;
  limits.max_header_bytes = 1024;
  limits.read_timeout = 5s;
  limits.write_timeout = 5s;
  return limits;
}

// A connection gets one read timeout for its whole head (or body), and the same between two
// requests: then it is closed without a reply and nothing reaches the serving thread.
TEST(HttpServer, AConnectionThatSendsNoWholeRequestInTimeIsClosedWithoutAReply) {
  HttpLimits limits = small_limits();
  limits.read_timeout = 100ms;
  const auto server = start(limits);
  const struct {
    std::string name;
    std::string sent;
    bool served_first;
  } cases[] = {
      {"nothing sent", "", false},
      {"half a head", "GET /a HTTP/1.1\r\nHo", false},
      {"half a body",
       "POST /api/run HTTP/1.1\r\nHost: " + server->listen_address() +
           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"ki",
       false},
      {"idle after a reply", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The timeout starts once the connection is accepted (or its reply written), after this.
    const auto started = Clock::now();
    Client client(*server);
    if (c.served_first) serve_one(*server, client, "/first");
    ASSERT_TRUE(client.send(c.sent));
    EXPECT_TRUE(client.closed_within(3s));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    EXPECT_GE(waited.count(), 100);
    EXPECT_TRUE(nothing_handed_over(*server, 0ms));
  }
}

// The deadline covers the whole head: a client that sends a byte now and then, each well within
// the timeout, is still closed once the timeout has passed since the head began.
TEST(HttpServer, AHeadTrickledByteByByteIsClosedAtTheReadTimeout) {
  HttpLimits limits = small_limits();
  limits.read_timeout = 150ms;
  const auto server = start(limits);
  Client client(*server);
  const std::string head = get(*server, "/slow", "X-Slow: " + std::string(100, 'a') + "\r\n");
  std::size_t sent = 0;
  // 20 ms between bytes: the whole head would take about three seconds.
  while (sent < head.size()) {
    if (!client.send(head.substr(sent, 1))) break;
    ++sent;
    if (client.closed_within(20ms)) break;
  }
  EXPECT_LT(sent, head.size() / 2) << "closed only after " << sent << " of " << head.size() << " bytes";
  EXPECT_TRUE(nothing_handed_over(*server, 0ms));
}

// At the cap, the connection that has waited longest for its client makes room: not the oldest
// connection, but the one whose client has been silent the longest (its last reply the oldest),
// while the others stay open and usable.
TEST(HttpServer, AtTheCapTheConnectionSilentTheLongestMakesRoom) {
  const auto server = start(small_limits());  // three connections
  Client a(*server);
  serve_one(*server, a, "/a");
  Client b(*server);
  serve_one(*server, b, "/b");
  Client c(*server);
  ASSERT_TRUE(c.send("GET /c HTTP/1.1\r\nHo"));  // half a head
  std::this_thread::sleep_for(20ms);
  // The oldest connection talks again: now its wait is the shortest.
  serve_one(*server, a, "/a-again");

  Client d(*server);
  serve_one(*server, d, "/d");
  EXPECT_TRUE(b.closed_within(2s));
  EXPECT_FALSE(a.closed_within(100ms));
  EXPECT_FALSE(c.closed_within(100ms));
  serve_one(*server, a, "/a-third");
  // The half-sent head is completed and served.
  ASSERT_TRUE(c.send("st: " + server->listen_address() + "\r\n\r\n"));
  const auto incoming = take(*server);
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->request.target, "/c");
  server->send(incoming->connection, response("text/plain; charset=utf-8", "reply to /c"));
  const auto reply = c.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "reply to /c");
}

// A connection whose request is at the serving thread is never closed to make room: a newcomer
// takes the place of an idle one, and when there is none, the newcomer is closed at once.
TEST(HttpServer, ConnectionsWithARequestBeingServedAreNeverClosedToMakeRoom) {
  HttpLimits limits = small_limits();
  limits.max_connections = 2;
  const auto server = start(limits);
  Client a(*server);
  ASSERT_TRUE(a.send(get(*server, "/a")));
  const auto for_a = take(*server);
  ASSERT_TRUE(for_a);
  Client b(*server);
  ASSERT_TRUE(b.send(get(*server, "/b")));
  const auto for_b = take(*server);
  ASSERT_TRUE(for_b);

  // Both are busy: the newcomer is closed without a reply and its request never handed over.
  Client refused(*server);
  (void)refused.send(get(*server, "/refused"));
  EXPECT_TRUE(refused.closed_within(2s));
  EXPECT_TRUE(nothing_handed_over(*server, 100ms));

  // Once b is answered it is idle, and the next newcomer takes its place while a still waits.
  server->send(for_b->connection, response("text/plain; charset=utf-8", "reply to /b"));
  const auto to_b = b.receive();
  ASSERT_TRUE(to_b);
  EXPECT_EQ(to_b->body, "reply to /b");
  Client c(*server);
  serve_one(*server, c, "/c");
  EXPECT_TRUE(b.closed_within(2s));

  // a's reply, sent last, still reaches it.
  server->send(for_a->connection, response("text/plain; charset=utf-8", "reply to /a"));
  const auto to_a = a.receive();
  ASSERT_TRUE(to_a);
  EXPECT_EQ(to_a->body, "reply to /a");
}

// True when `body` has no owner left within two seconds (the I/O thread lets go of it after the
// last byte is written).
bool released(const std::weak_ptr<const std::string>& body) {
  return testing::wait_until([&] { return body.expired(); }, 2s, 1ms);
}

// A connection keeps no reply once it is written: an idle connection holds its socket and a
// small buffer, not the last (perhaps very large) body it sent. Each body here is made for its
// reply, so its only owners are the server and, weakly, the test.
TEST(HttpServer, AReplyBodyIsReleasedOnceWritten) {
  const auto server = start(small_limits());
  const struct {
    std::string name;
    std::string method;
    std::string fields;
    bool stays_open;
  } cases[] = {
      {"kept alive", "GET", "", true},
      {"HEAD", "HEAD", "", true},
      {"closing", "GET", "Connection: close\r\n", false},
  };
  char letter = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(*server);
    ASSERT_TRUE(
        client.send(c.method + " /large HTTP/1.1\r\nHost: " + server->listen_address() + "\r\n" + c.fields + "\r\n"));
    const auto incoming = take(*server);
    ASSERT_TRUE(incoming);
    auto body = std::make_shared<const std::string>(std::string(512 * 1024, letter++));
    const std::weak_ptr<const std::string> watched = body;
    const std::string expected = c.method == "HEAD" ? std::string() : *body;
    server->send(incoming->connection, response("text/plain; charset=utf-8", std::move(body)));
    const auto reply = client.receive(2s, c.method != "HEAD");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_NE(reply->head.find("\r\nContent-Length: 524288\r\n"), std::string::npos) << reply->head;
    EXPECT_TRUE(reply->body == expected);
    EXPECT_TRUE(released(watched));
    if (c.stays_open) {
      // Still open, idle, and usable.
      EXPECT_FALSE(client.closed_within(50ms));
      serve_one(*server, client, "/next");
    }
  }
}

// A reply for a connection that went away, or that never was, is dropped and its body freed.
TEST(HttpServer, AReplyForAConnectionThatIsGoneIsReleased) {
  const auto server = start(small_limits());
  std::uint64_t gone = 0;
  {
    Client client(*server);
    ASSERT_TRUE(client.send(get(*server, "/leaving")));
    const auto incoming = take(*server);
    ASSERT_TRUE(incoming);
    gone = incoming->connection;
  }
  for (const std::uint64_t connection : {gone, gone + 1000}) {
    auto body = std::make_shared<const std::string>(std::string(64 * 1024, 'x'));
    const std::weak_ptr<const std::string> watched = body;
    server->send(connection, response("text/plain; charset=utf-8", std::move(body)));
    EXPECT_TRUE(released(watched)) << connection;
  }
  // The server goes on serving.
  Client next(*server);
  serve_one(*server, next, "/after");
}

}  // namespace
}  // namespace zirtavo::web
