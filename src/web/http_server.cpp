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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/connection_owner.hpp"
#include "platform/listening_socket.hpp"
#include "platform/thread_name.hpp"
#include "web/pipeline.hpp"
#include "web/request_head.hpp"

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

// How much one read asks the socket for.
constexpr std::size_t read_chunk = 4096;

// A reply body as Beast writes it: the shared, unchanging text of the Reply, sent in one piece
// without a copy. A null body is an empty one.
struct SharedTextBody {
  using value_type = std::shared_ptr<const std::string>;

  static std::uint64_t size(const value_type& body) { return body ? body->size() : 0; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool is_request, class Fields>
    writer(const http::header<is_request, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (sent_ || !body_ || body_->empty()) return boost::none;
      sent_ = true;
      return std::make_pair(net::const_buffer(body_->data(), body_->size()), false);
    }

   private:
    const value_type& body_;
    bool sent_ = false;
  };
};

}  // namespace

struct HttpServer::Impl {
  explicit Impl(HttpLimits limits) : limits(limits) {}

  void run();
  void accept();
  void on_accept(const beast::error_code& ec, tcp::socket socket);
  bool make_room();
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

  // What the check of each client's user found; read from any thread.
  std::atomic<std::uint64_t> refused{0};
  std::atomic<bool> owner_unknown{false};

  // The hand-over to the serving thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Incoming> queue;
  std::optional<std::string> failure;
  bool stop_requested = false;
  bool finished = false;
};

namespace {

// One client connection, from its first byte to its close. Between two requests it holds only
// its socket, a read buffer sized to what the client has sent, and a few flags: a request is
// handed over whole and a reply released as soon as it is written.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, std::uint64_t id, tcp::socket socket)
      : server_(server), id_(id), stream_(std::move(socket)) {}

  void start() { read_head(); }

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

  // Whether closing it to make room for a new client costs no request: it waits for its client
  // (idle, or still receiving a head or a body) or is already closing, with no request at the
  // serving thread and no reply on the way.
  bool can_make_room() const { return !closed_ && !waiting_ && !writing_; }

  // When it last started waiting for its client.
  std::chrono::steady_clock::time_point waiting_since() const { return since_; }

 private:
  void read_head() {
    if (server_.stopping) return close();
    since_ = std::chrono::steady_clock::now();
    // The whole head, however slowly it comes, within one read timeout.
    stream_.expires_after(server_.limits.read_timeout);
    head_scanner_.reset();
    look_for_head();
  }

  void look_for_head() {
    const std::string_view received = buffered();
    const std::size_t limit = server_.limits.max_header_bytes;
    const auto length = head_scanner_.scan(received);
    if (length && *length <= limit) {
      RequestHead head = parse_head(received.substr(0, *length));
      buffer_.consume(*length);
      return on_head(std::move(head));
    }
    if (length || received.size() >= limit) return refuse(parse_head(received.substr(0, limit), false));
    read_more([](Connection& self) { self.look_for_head(); });
  }

  void on_head(RequestHead head) {
    if (!head.well_formed) return refuse(head);
    request_ = std::move(head.request);
    version_ = head.version;
    head_method_ = request_.method == "HEAD";
    const auto length = declared_body_length(request_);
    if (reads_body(request_)) {
      // 1 to 4096 bytes, within the deadline of the head.
      keep_alive_ = head.keep_alive;
      body_length_ = static_cast<std::size_t>(*length);
      return look_for_body();
    }
    // A body that is not read leaves the stream unusable for a next request.
    keep_alive_ = head.keep_alive && length == 0u;
    hand_over();
  }

  void look_for_body() {
    if (buffer_.size() >= body_length_) {
      request_.body = std::string(buffered().substr(0, body_length_));
      buffer_.consume(body_length_);
      return hand_over();
    }
    read_more([](Connection& self) { self.look_for_body(); });
  }

  // Reads what the client sends next into the buffer, then calls `then`; a failure, the end of
  // the stream or the deadline closes the connection without a word.
  void read_more(void (*then)(Connection&)) {
    stream_.async_read_some(buffer_.prepare(read_chunk),
                            [self = shared_from_this(), then](beast::error_code ec, std::size_t bytes) {
                              if (ec) return self->close();
                              self->buffer_.commit(bytes);
                              then(*self);
                            });
  }

  std::string_view buffered() const {
    const auto data = buffer_.data();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  void hand_over() {
    stream_.expires_never();
    waiting_ = true;
    // A buffer left empty gives its memory back until the client sends again.
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    server_.push(Incoming{id_, std::move(request_)});
    request_ = {};
  }

  // A head that cannot be read: the refusal, then the connection closes.
  void refuse(const RequestHead& head) {
    keep_alive_ = false;
    head_method_ = false;
    version_ = 11;
    write(unreadable_head(head.request, server_.listen_address));
  }

  void write(Reply reply) {
    response_.emplace();
    response_->version(version_);
    response_->result(reply.status);
    for (const Header& header : reply.headers) response_->insert(header.name, header.value);
    response_->body() = std::move(reply.body);
    response_->keep_alive(keep_alive_ && !server_.stopping);
    response_->prepare_payload();
    // A reply to HEAD announces the length of the body it would have and sends none.
    if (head_method_) response_->body().reset();
    writing_ = true;
    stream_.expires_after(server_.limits.write_timeout);
    http::async_write(stream_, *response_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    const bool keep_alive = response_->keep_alive();
    // The reply is sent: its body, which may be a large listing, is not kept.
    response_.reset();
    if (ec) return close();
    if (keep_alive) return read_head();
    linger();
  }

  void linger() {
    since_ = std::chrono::steady_clock::now();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(linger_time);
    buffer_.clear();
    discard();
  }

  void discard() {
    stream_.async_read_some(buffer_.prepare(read_chunk),
                            [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                              self->lingered_ += bytes;
                              if (ec || self->lingered_ >= linger_bytes) return self->close();
                              self->discard();
                            });
  }

  HttpServer::Impl& server_;
  std::uint64_t id_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  // Where the search for the head's end stopped: the bytes of each read are looked at once.
  HeadScanner head_scanner_;
  Request request_;
  std::size_t body_length_ = 0;
  std::optional<http::response<SharedTextBody>> response_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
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
  // Another user's program may know the launch link (a process's arguments are public): its
  // connection ends here, before a byte of it is read, and no reply tells it why.
  // Once the system has said it cannot tell owners apart (the check is then off, as standard
  // error says once), it is not asked again: under Wine every answer is the same and each
  // costs a walk of every process's descriptors.
  const auto owner = owner_unknown.load(std::memory_order_relaxed)
                         ? platform::ConnectionOwner::unknown
                         : platform::client_owner(static_cast<std::uintptr_t>(socket.native_handle()));
  if (owner == platform::ConnectionOwner::other_user) {
    refused.fetch_add(1, std::memory_order_relaxed);
    socket.close(ignored);
    return accept();
  }
  if (owner == platform::ConnectionOwner::unknown) owner_unknown.store(true, std::memory_order_relaxed);
  if (connections.size() >= limits.max_connections && !make_room()) {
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

// At the cap, the connection that has waited longest for its client without a request being
// served is closed: clients that open connections and send nothing, or half a head, can never
// keep a new client out. Only when every connection has a request at the serving thread or a
// reply on the way is the new one refused.
bool HttpServer::Impl::make_room() {
  std::shared_ptr<Connection> oldest;
  for (const auto& entry : connections) {
    const auto& connection = entry.second;
    if (!connection->can_make_room()) continue;
    if (!oldest || connection->waiting_since() < oldest->waiting_since()) oldest = connection;
  }
  if (!oldest) return false;
  oldest->close();
  return true;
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

std::uint64_t HttpServer::refused_connections() const { return impl_->refused.load(std::memory_order_relaxed); }

bool HttpServer::owner_check_off() const { return impl_->owner_unknown.load(std::memory_order_relaxed); }

void HttpServer::send(std::uint64_t connection, Reply reply) {
  net::post(impl_->io, [impl = impl_.get(), connection, reply = std::move(reply)]() mutable {
    const auto found = impl->connections.find(connection);
    if (found != impl->connections.end()) found->second->deliver(std::move(reply));
  });
}

}  // namespace zirtavo::web
