#pragma once
// The HTTP/1.1 side of the dashboard: listens on one loopback address, owns every connection
// on an I/O thread of its own (reading, timeouts, limits, keep-alive), and hands complete
// requests to the serving thread through a queue. The serving thread answers one request at a
// time and posts the reply back; a slow or stalled client never holds it up.
//
// A request is judged by its head before any body byte is read: only a body that the pipeline
// will read (reads_body) is read, and never more than 4096 bytes of it. A head that cannot be
// read is answered in the pipeline's order too (unreadable_head): a wrong Host before the
// framing. A reply's body is shared with the Reply it came in and released once written.
//
// Every accepted connection is first checked to come from a program of this program's user;
// one from another user is closed before a byte of it is read, without a reply.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "web/reply.hpp"

namespace zirtavo::web {

struct HttpLimits {
  // Connections open at once. A new one at the cap takes the place of the connection that has
  // waited longest for its client with no request being served; when every connection has a
  // request being served, the new one is closed as soon as it is accepted.
  std::size_t max_connections = 64;
  // Request line and header fields together.
  std::size_t max_header_bytes = 16 * 1024;
  // How long a connection may take to send a request (or stay idle between two of them).
  std::chrono::milliseconds read_timeout{10'000};
  // How long a client may take to receive a reply.
  std::chrono::milliseconds write_timeout{10'000};
};

// One complete request and the connection that waits for its reply.
struct Incoming {
  std::uint64_t connection = 0;
  Request request;
};

class HttpServer {
 public:
  // Binds `address` ("127.0.0.1") and `port` (0: a free port) and starts the I/O thread. The
  // error is the system's text (for example "Address already in use").
  static Result<std::unique_ptr<HttpServer>> start(std::string_view address, std::uint16_t port,
                                                   HttpLimits limits = {});

  // Stops accepting, lets replies being sent finish (for at most about two seconds), closes
  // every connection and joins the I/O thread.
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound address as text, "127.0.0.1:" and the port actually bound.
  const std::string& listen_address() const;

  // Waits up to `timeout` for the next complete request; nothing when none came in time. The
  // error means the I/O side has stopped and no reply can be sent any more.
  Result<std::optional<Incoming>> next(std::chrono::milliseconds timeout);

  // How many connections were closed as soon as accepted because their client belongs to
  // another local user. Callable from any thread.
  std::uint64_t refused_connections() const;

  // True once a connection came whose owner the system could not tell: it was served, and so
  // is every such connection. Callable from any thread.
  bool owner_check_off() const;

  // Sends `reply` on the connection that sent the request. A connection that has gone away
  // meanwhile drops it. Callable from any thread.
  void send(std::uint64_t connection, Reply reply);

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zirtavo::web
