// Boost.Beast and Asio stay in this one file: they are slow to compile, and the rest of the
// server only sees the plain Request and Reply values.

#include "web/http_server.hpp"

#include "core/thread_start.hpp"

#include <utility>  // before Asio, which relies on it without including it

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/listening_socket.hpp"
#include "platform/thread_name.hpp"
#include "web/pipeline.hpp"

namespace zirtavo::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

class Connection;

// How long a closing connection keeps reading (and discarding) what the client still sends, so
// that the client receives the reply before the socket closes: closing with unread bytes
// makes the system reset the connection, which can destroy the reply in flight.
constexpr std::chrono::milliseconds linger_time{1000};
constexpr std::size_t linger_bytes = 64 * 1024;

Request head_of(const http::request<http::string_body>& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return request;
}

// A failure of the request's syntax or limits (answered 400), as opposed to the end or
// failure of the connection (closed without a word).
bool is_malformed(const beast::error_code& ec) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return false;
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

}  // namespace

struct HttpServer::Impl {
  explicit Impl(HttpLimits limits) : limits(limits) {}

  void run();
  void accept();
  void on_accept(const beast::error_code& ec, tcp::socket socket);
  void shutdown();
  void push(Incoming incoming);
  void forget(std::uint64_t id) { connections.erase(id); }

  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer accept_retry{io};
  HttpLimits limits;
  std::string listen_address;
  std::thread thread;

  // Touched on the I/O thread only.
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::uint64_t next_id = 1;
  bool stopping = false;

  // The hand-over to the serving thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Incoming> queue;
  std::optional<std::string> failure;
  bool stop_requested = false;
  bool finished = false;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, std::uint64_t id, tcp::socket socket)
      : server_(server), id_(id), stream_(std::move(socket)) {}

  void start() { read_header(); }

  // The reply from the serving thread (posted onto the I/O thread).
  void deliver(Reply reply) {
    if (closed_ || !waiting_) return;
    waiting_ = false;
    write(std::move(reply));
  }

  // Shutting down: a connection that is sending a reply finishes it first.
  void stop() {
    if (!writing_) close();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    server_.forget(id_);
  }

 private:
  void read_header() {
    if (server_.stopping) return close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.max_header_bytes));
    // No body limit while the head is read: a large Content-Length must reach the pipeline,
    // which refuses it, rather than fail the read of the head itself.
    parser_->body_limit(boost::none);
    stream_.expires_after(server_.limits.read_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec) return is_malformed(ec) ? refuse() : close();
    const auto& message = parser_->get();
    request_ = head_of(message);
    version_ = message.version();
    head_method_ = message.method() == http::verb::head;
    if (reads_body(request_)) {
      parser_->body_limit(max_body_bytes);
      http::async_read(stream_, buffer_, *parser_,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
      return;
    }
    // A body that is not read leaves the stream unusable for a next request.
    keep_alive_ = message.keep_alive() && parser_->is_done();
    hand_over();
  }

  void on_body(beast::error_code ec) {
    if (ec) return is_malformed(ec) ? refuse() : close();
    request_.body = std::move(parser_->get().body());
    keep_alive_ = parser_->get().keep_alive();
    hand_over();
  }

  void hand_over() {
    stream_.expires_never();
    waiting_ = true;
    server_.push(Incoming{id_, std::move(request_)});
  }

  // A head that cannot be parsed: the framing error, then the connection closes.
  void refuse() {
    keep_alive_ = false;
    head_method_ = false;
    write(framing_error());
  }

  void write(Reply reply) {
    response_ = {};
    response_.version(version_);
    response_.result(reply.status);
    for (const Header& header : reply.headers) response_.insert(header.name, header.value);
    response_.body() = std::move(reply.body);
    response_.keep_alive(keep_alive_ && !server_.stopping);
    response_.prepare_payload();
    // A reply to HEAD announces the length of the body it would have and sends none.
    if (head_method_) response_.body().clear();
    writing_ = true;
    stream_.expires_after(server_.limits.write_timeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (ec) return close();
    if (response_.keep_alive()) return read_header();
    linger();
  }

  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(linger_time);
    discard();
  }

  void discard() {
    stream_.async_read_some(net::buffer(discarded_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                              self->lingered_ += bytes;
                              if (ec || self->lingered_ >= linger_bytes) return self->close();
                              self->discard();
                            });
  }

  HttpServer::Impl& server_;
  std::uint64_t id_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{64 * 1024};
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  http::response<http::string_body> response_;
  std::array<char, 4096> discarded_{};
  std::size_t lingered_ = 0;
  unsigned version_ = 11;
  bool head_method_ = false;
  bool keep_alive_ = false;
  bool waiting_ = false;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace

void HttpServer::Impl::run() {
  platform::set_current_thread_name("http-io");
  std::optional<std::string> crashed;
  try {
    io.run();
  } catch (const std::exception& e) {
    crashed = e.what();
  }
  {
    std::lock_guard lock(mutex);
    finished = true;
    if (crashed) {
      failure = "the HTTP server stopped: " + *crashed;
    } else if (!stop_requested) {
      failure = "the HTTP server stopped";
    }
  }
  changed.notify_all();
}

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void HttpServer::Impl::on_accept(const beast::error_code& ec, tcp::socket socket) {
  if (stopping) return;
  if (ec) {
    // Out of descriptors or a connection reset before it was accepted: try again shortly
    // rather than stop serving.
    accept_retry.expires_after(std::chrono::milliseconds(50));
    accept_retry.async_wait([this](beast::error_code waited) {
      if (!waited && !stopping) accept();
    });
    return;
  }
  beast::error_code ignored;
  if (connections.size() >= limits.max_connections) {
    socket.close(ignored);
  } else {
    // Replies are written whole; waiting to coalesce them only adds latency.
    socket.set_option(tcp::no_delay(true), ignored);
    // No started program may hold the connection open. Should the flag fail to stick, the one
    // program started (the browser opener) still gets none of this program's descriptors.
    (void)platform::keep_from_child_processes(static_cast<std::uintptr_t>(socket.native_handle()));
    const std::uint64_t id = next_id++;
    auto connection = std::make_shared<Connection>(*this, id, std::move(socket));
    connections.emplace(id, connection);
    connection->start();
  }
  accept();
}

void HttpServer::Impl::shutdown() {
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  std::vector<std::shared_ptr<Connection>> open;
  for (const auto& entry : connections) open.push_back(entry.second);
  for (const auto& connection : open) connection->stop();
}

void HttpServer::Impl::push(Incoming incoming) {
  {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(incoming));
  }
  changed.notify_one();
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(std::string_view address, std::uint16_t port,
                                                       HttpLimits limits) {
  auto impl = std::make_unique<Impl>(limits);
  beast::error_code ec;
  const auto ip = net::ip::make_address(std::string(address), ec);
  if (ec) return fail(ec.message());
  const tcp::endpoint endpoint(ip, port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail(ec.message());
  const auto listening = static_cast<std::uintptr_t>(impl->acceptor.native_handle());
  if (auto kept = platform::keep_from_child_processes(listening); !kept) return fail(kept.error());
  if (auto options = platform::set_listening_address_options(listening); !options) return fail(options.error());
  impl->acceptor.bind(endpoint, ec);
  if (ec) return fail(ec.message());
  impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  const auto bound = impl->acceptor.local_endpoint(ec);
  if (ec) return fail(ec.message());
  impl->listen_address = bound.address().to_string() + ":" + std::to_string(bound.port());

  impl->accept();
  Impl* running = impl.get();
  auto started = start_thread([running] { running->run(); });
  if (!started) return fail(started.error());
  impl->thread = std::move(*started);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop_requested = true;
  }
  net::post(impl_->io, [impl = impl_.get()] { impl->shutdown(); });
  {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait_for(lock, std::chrono::seconds(2), [&] { return impl_->finished; });
  }
  impl_->io.stop();
  impl_->thread.join();
}

const std::string& HttpServer::listen_address() const { return impl_->listen_address; }

Result<std::optional<Incoming>> HttpServer::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [&] { return !impl_->queue.empty() || impl_->failure.has_value(); });
  if (impl_->failure) return fail(*impl_->failure);
  if (impl_->queue.empty()) return std::optional<Incoming>{};
  Incoming incoming = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  return std::optional<Incoming>{std::move(incoming)};
}

void HttpServer::send(std::uint64_t connection, Reply reply) {
  net::post(impl_->io, [impl = impl_.get(), connection, reply = std::move(reply)]() mutable {
    const auto found = impl->connections.find(connection);
    if (found != impl->connections.end()) found->second->deliver(std::move(reply));
  });
}

}  // namespace zirtavo::web
