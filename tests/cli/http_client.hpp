#pragma once
// A small blocking HTTP/1.1 client over a loopback TCP connection, for tests that talk to the
// running dashboard server byte by byte.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zirtavo::testing {

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header named `name` (compared without regard to ASCII case).
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  // Connects to 127.0.0.1:`port`; throws when it cannot.
  explicit HttpClient(std::uint16_t port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void send(std::string_view bytes);

  // Reads one reply (its body framed by Content-Length; none when `has_body` is false, as for
  // HEAD). Nothing when the connection closed or nothing complete came within `timeout`.
  std::optional<HttpReply> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5), bool has_body = true);

  // True when the server closes the connection within `timeout` without sending more bytes.
  bool closed_by_server(std::chrono::milliseconds timeout);

 private:
  // Reads more bytes into the buffer; false on end of stream, error or timeout.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace zirtavo::testing
