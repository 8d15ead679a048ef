// GET /api/storage of a finished 200,000-entry folder listing (about 20 MB of JSON), served by
// the real HTTP server and serving loop over loopback sockets: the time for a client to get the
// whole reply (goal < 50 ms), and how much later a status poll sent right behind it is answered
// than one sent alone (goal: under 50 ms more). Beside them, the serving thread's own share of a
// listing reply, and the one-off writing of the listing's text against building and dumping a
// JSON value of it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include <benchmark/benchmark.h>

#include "storage/listing.hpp"
#include "web/http_server.hpp"
#include "web/pipeline.hpp"
#include "web/server_state.hpp"
#include "web/session.hpp"
#include "web/storage_scan.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zirtavo;

constexpr std::size_t listing_entries = 200'000;

// Names of 30 to 40 bytes; one entry in ten a folder with its full path.
storage::Listing large_listing() {
  storage::Listing listing;
  listing.directory = "/srv/partage/archives";
  listing.parent = "/srv/partage";
  for (std::size_t i = 0; i < listing_entries; ++i) {
    storage::Entry entry;
    entry.name = "document-" + std::to_string(i) + std::string(20 + i % 11, 'x') + ".pdf";
    if (i % 10 == 0) {
      entry.kind = storage::EntryKind::directory;
      entry.directory = listing.directory + "/" + entry.name;
    }
    entry.bytes = (listing_entries - i) * 4096;
    listing.total_bytes += entry.bytes;
    listing.entries.push_back(std::move(entry));
  }
  return listing;
}

// A blocking loopback client that reads replies framed by Content-Length.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send_text(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const auto n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      sent += static_cast<std::size_t>(n);
    }
  }

  // The body of the next reply.
  std::string receive() {
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
    const auto field = buffer_.find("Content-Length: ");
    if (field == std::string::npos || field > head_end) throw std::runtime_error("no Content-Length");
    const std::size_t length = std::stoull(buffer_.substr(field + 16));
    const std::size_t total = head_end + 4 + length;
    while (buffer_.size() < total) fill();
    std::string body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, total);
    return body;
  }

 private:
  void fill() {
    char chunk[1 << 16];
    const auto n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  int fd_;
  std::string buffer_;
};

// The HTTP server and a serving loop as `serve` runs them, on a dashboard whose folder scan
// lists the large listing.
class Server {
 public:
  Server()
      : http_(start_http()),
        state_(web::make_server_state(http_->listen_address(), new_session(), Host{}, quit_, listing_engine())) {
    loop_ = std::thread([this] {
      while (!quit_.load()) {
        auto incoming = http_->next(200ms);
        if (!incoming) return;
        state_.dashboard.tick();
        if (*incoming) {
          // The listing and the status, the only routes asked here, always answer at once.
          web::Answer answer = web::handle_request((*incoming)->request, state_, web::MonotonicClock::now());
          http_->send((*incoming)->connection, std::get<web::Reply>(std::move(answer)));
        }
      }
    });
    const auto colon = http_->listen_address().rfind(':');
    port_ = static_cast<std::uint16_t>(std::stoul(http_->listen_address().substr(colon + 1)));
  }

  ~Server() {
    quit_.store(true);
    loop_.join();
  }

  std::uint16_t port() const { return port_; }

  std::string request(const std::string& method, const std::string& target, const std::string& body = {}) const {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + http_->listen_address() +
                       "\r\nX-Zirtavo-Token: " + state_.session.token() + "\r\n";
    if (!body.empty()) {
      text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
  }

  // Starts the scan and waits until its listing is served; returns the reply's size.
  std::size_t finish_scan() const {
    Client client(port_);
    client.send_text(request("POST", "/api/storage", R"({"directory":"/srv/partage/archives"})"));
    client.receive();
    while (true) {
      client.send_text(request("GET", "/api/storage"));
      const std::string body = client.receive();
      if (body.rfind("{\"listing\":", 0) == 0) return body.size();
      std::this_thread::sleep_for(50ms);
    }
  }

 private:
  static std::unique_ptr<web::HttpServer> start_http() {
    auto started = web::HttpServer::start("127.0.0.1", 0);
    if (!started) throw std::runtime_error(started.error());
    return std::move(*started);
  }

  static web::Session new_session() {
    auto session = web::Session::create(false, web::MonotonicClock::now());
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
  }

  static web::Engine listing_engine() {
    web::Engine engine = web::machine_engine();
    engine.lister = [](const std::filesystem::path&, const std::atomic<bool>&)
        -> tl::expected<storage::Listing, storage::ListError> { return large_listing(); };
    return engine;
  }

  std::atomic<bool> quit_{false};
  std::unique_ptr<web::HttpServer> http_;
  web::ServerState state_;
  std::thread loop_;
  std::uint16_t port_ = 0;
};

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ListingReplyOverSocket(benchmark::State& state) {
  const Server server;
  const std::size_t bytes = server.finish_scan();
  Client client(server.port());
  for (auto _ : state) {
    client.send_text(server.request("GET", "/api/storage"));
    benchmark::DoNotOptimize(client.receive());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListingReplyOverSocket)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Each iteration: a status poll alone, then a listing request with a status poll sent right
// behind it on another connection (the listing read by its own client meanwhile).
void BM_StatusPollBehindListingReply(benchmark::State& state) {
  const Server server;
  server.finish_scan();
  Client listing(server.port());
  Client poll(server.port());
  double alone = 0;
  double behind = 0;
  double worst_behind = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    poll.send_text(server.request("GET", "/api/status"));
    poll.receive();
    alone += milliseconds_since(start);

    listing.send_text(server.request("GET", "/api/storage"));
    std::thread reader([&listing] { benchmark::DoNotOptimize(listing.receive()); });
    start = std::chrono::steady_clock::now();
    poll.send_text(server.request("GET", "/api/status"));
    poll.receive();
    const double waited = milliseconds_since(start);
    behind += waited;
    worst_behind = std::max(worst_behind, waited);
    reader.join();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["status_alone_ms"] = alone / n;
  state.counters["status_behind_listing_ms"] = behind / n;
  state.counters["added_delay_ms"] = (behind - alone) / n;
  state.counters["worst_behind_ms"] = worst_behind;
}
BENCHMARK(BM_StatusPollBehindListingReply)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The serving thread's part of one listing reply: the route's reply, which shares the text.
void BM_ListingStateReply(benchmark::State& state) {
  web::StorageScan scan([](const std::filesystem::path&, const std::atomic<bool>&)
                            -> tl::expected<storage::Listing, storage::ListError> { return large_listing(); });
  if (scan.start("/srv/partage/archives")) {
    state.SkipWithError("the scan did not start");
    return;
  }
  while (scan.running()) {
    std::this_thread::sleep_for(10ms);
    scan.collect();
  }
  for (auto _ : state) benchmark::DoNotOptimize(scan.reply());
}
BENCHMARK(BM_ListingStateReply)->Unit(benchmark::kMicrosecond);

// Once per finished scan: the listing's text written directly, and the way it was made before
// (a JSON value of every entry, its keys sorted, then dumped).
void BM_ListingTextWritten(benchmark::State& state) {
  const storage::Listing listing = large_listing();
  for (auto _ : state) benchmark::DoNotOptimize(storage::to_map_text(listing));
}
BENCHMARK(BM_ListingTextWritten)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ListingValueBuiltAndDumped(benchmark::State& state) {
  const storage::Listing listing = large_listing();
  for (auto _ : state) benchmark::DoNotOptimize(json::dump(storage::to_map(listing), json::Layout::compact));
}
BENCHMARK(BM_ListingValueBuiltAndDumped)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
