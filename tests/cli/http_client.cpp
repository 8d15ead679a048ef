/*
 * Sends the caller's bytes unchanged over one loopback TCP connection and cuts replies out of a
 * receive buffer that outlives each call. `receive` calls `fill` until the buffer holds a whole
 * head, then the whole body, and removes just that reply, so the bytes of a following one wait for
 * the next call. `closed_by_server` appends to the same buffer.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zirtavo::testing {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

HttpClient::HttpClient(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so the descriptor is closed by hand
  // here.
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    throw std::runtime_error("connect failed");
  }
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

HttpClient::~HttpClient() { close(fd_); }

void HttpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a connection closed by the peer comes back as an error and so as the
    // exception; SIGPIPE would end the whole test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("send failed");
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool HttpClient::fill(std::chrono::steady_clock::time_point deadline) {
  // The remainder is cut to whole milliseconds, so less than 1 ms left already counts as a
  // timeout.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd waiting{fd_, POLLIN, 0};
  if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[16384];
  const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<HttpReply> HttpClient::receive(std::chrono::milliseconds timeout, bool has_body) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  HttpReply reply;
  const std::string head = buffer_.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 200 OK"
  reply.status = static_cast<unsigned>(std::stoul(status_line.substr(9, 3)));
  // `line_end` is the CRLF before the next header. The head was cut before its closing blank line,
  // so the last header finds no further CRLF and ends the loop; a bare status line never enters
  // it.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  std::size_t length = 0;
  if (has_body) {
    if (auto declared = reply.header("Content-Length")) length = std::stoul(*declared);
  }
  // The 4 is the blank line's CRLFCRLF: a 40-byte head with a Content-Length of 5 needs 49 bytes.
  // On a timeout nothing has been erased, so a later call can still find the whole reply.
  while (buffer_.size() < head_end + 4 + length) {
    if (!fill(deadline)) return std::nullopt;
  }
  reply.body = buffer_.substr(head_end + 4, length);
  buffer_.erase(0, head_end + 4 + length);
  return reply;
}

bool HttpClient::closed_by_server(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::size_t before = buffer_.size();
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd_, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline may pass after the loop's check; a negative timeout would make `poll` wait
    // without limit, hence the floor of 0.
    if (poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
    char chunk[4096];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    // Bytes buffered before this call do not count against the close; those that came during it
    // do.
    if (got <= 0) return buffer_.size() == before;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
  return false;
}

}  // namespace zirtavo::testing
