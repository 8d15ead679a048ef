// The dashboard's request pipeline from raw HTTP/1.1 text. An input holds up to eight requests
// separated by NUL bytes; each is split the way the HTTP layer hands a request over (method, raw
// target, header fields in order with their values trimmed, body) and answered, in order, by one
// server state, with a turn of the serving loop before each request as the server takes it.
// The engine behind the state runs nothing on the machine and reads nothing of it: a test ends
// at once with a passed row, a folder scan lists nothing and a detection finds the test host.
//
// The same bytes are also read as the HTTP layer reads a head, and a head it cannot read is
// answered as it would be.
//
// Every reply must be one this server can send: a known status, the protective headers, JSON
// where it says JSON; and no request without the session token reaches an API route or learns
// the token, whatever its bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_checks.hpp"
#include "platform/system.hpp"
#include "web/assets.hpp"
#include "web/pipeline.hpp"
#include "web/request_head.hpp"
#include "web/server_state.hpp"

namespace zirtavo::fuzz {
namespace {

const std::string listen = "127.0.0.1:8123";
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string launch = "fedcba9876543210fedcba9876543210fedcba9876543210";
const web::MonotonicClock::time_point started{std::chrono::hours(1)};
constexpr std::size_t max_requests = 8;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The next line of `text` (ended by LF, a CR before it dropped), taken off its front.
std::string_view next_line(std::string_view& text) {
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The request line "METHOD TARGET VERSION", header lines "Name: value" up to the first empty
// line, then the body. Without an empty line everything is head; a header line without a colon
// is a name with an empty value.
web::Request split_request(std::string_view text) {
  web::Request request;
  const std::string_view start = next_line(text);
  const auto first_space = start.find(' ');
  request.method = std::string(start.substr(0, first_space));
  if (first_space != std::string_view::npos) {
    std::string_view rest = start.substr(first_space + 1);
    request.target = std::string(rest.substr(0, rest.rfind(' ')));
  }
  while (!text.empty()) {
    const std::string_view line = next_line(text);
    if (line.empty()) {
      request.body = std::string(text);
      break;
    }
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    request.headers.push_back({std::string(name), std::string(trimmed(value))});
  }
  return request;
}

// A machine of fixed figures: two processors, 8 GiB of memory with half of it available.
class QuietSnapshot final : public platform::SystemSnapshot {
 public:
  QuietSnapshot() : processors_(2) {}
  void refresh_cpu_usage() override {}
  void refresh_cpu_frequency() override {}
  void refresh_memory() override {}
  float global_cpu_usage() const override { return 0; }
  const std::vector<platform::Processor>& processors() const override { return processors_; }
  std::uint64_t total_memory_bytes() const override { return 8ull << 30; }
  std::uint64_t available_memory_bytes() const override { return 4ull << 30; }

 private:
  std::vector<platform::Processor> processors_;
};

Host quiet_host() {
  Host host;
  host.os = "Test OS";
  host.processor = "Test CPU";
  host.logical_processors = 2;
  host.available_threads = 2;
  host.total_memory_bytes = 8ull << 30;
  host.available_memory_bytes = 4ull << 30;
  host.test_memory_budget_bytes = 2ull << 30;
  return host;
}

web::Engine quiet_engine() {
  web::Engine engine;
  engine.open_monitor = []() -> Result<Monitor> { return Monitor{std::make_unique<QuietSnapshot>(), nullptr}; };
  engine.execute = [](const Test& test, platform::SystemSnapshot&, platform::ComponentList*,
                      const std::atomic<bool>&, std::size_t, const SampleObserver&, const HardwareErrorObserver&) {
    ResultRow row;
    row.configuration = test;
    row.status = Status::passed;
    return TestOutcome{row, {}};
  };
  engine.clock = []() -> Result<std::uint64_t> { return std::uint64_t{1'700'000'000}; };
  engine.lister = [](const std::filesystem::path& path,
                     const std::atomic<bool>&) -> tl::expected<storage::Listing, storage::ListError> {
    storage::Listing listing;
    listing.directory = path.string();
    return listing;
  };
  engine.inventory = [](const platform::SystemSnapshot&, const platform::ComponentList*) { return quiet_host(); };
  return engine;
}

bool has_header(const web::Reply& reply, std::string_view name) {
  for (const web::Header& header : reply.headers) {
    if (header.name == name) return true;
  }
  return false;
}

bool carries_the_session_token(const web::Request& request) {
  const auto tokens = web::header_values(request, "X-Zirtavo-Token");
  return tokens.size() == 1 && tokens.front() == token;
}

void check_reply(const web::Request& request, const web::Reply& reply) {
  const unsigned status = reply.status;
  require(status == 200 || status == 400 || status == 403 || status == 404 || status == 409 || status == 500);
  require(!reply.headers.empty() && reply.headers.front().name == "Content-Type");
  for (std::string_view name : {"Cache-Control", "Referrer-Policy", "X-Content-Type-Options", "X-Frame-Options",
                                "Cross-Origin-Resource-Policy", "Content-Security-Policy"}) {
    require(has_header(reply, name));
  }
  if (reply.headers.front().value == "application/json") {
    const auto parsed = nlohmann::json::parse(*reply.body, nullptr, false);
    require(!parsed.is_discarded());
    if (status != 200) require(parsed.is_object() && parsed.contains("error") && parsed["error"].is_string());
  }

  // The API answers only the token's holder; without it a request gets a refusal, a page or a
  // script, or the launch exchange's own answer.
  const bool exchange = request.method == "POST" && request.target == "/api/session";
  if (!carries_the_session_token(request) && !exchange && status == 200) {
    require(request.method == "GET");
    require(web::launch_page(request.target).has_value() || web::static_asset(request.target).has_value());
  }
  // Only the launch exchange, for the launch token, hands the session token out.
  if (!carries_the_session_token(request) && reply.body->find(token) != std::string::npos) {
    const auto launches = web::header_values(request, "X-Zirtavo-Launch");
    require(exchange && status == 200 && launches.size() == 1 && launches.front() == launch);
  }

  // The HTTP layer reads a body only where the pipeline accepts one.
  if (web::reads_body(request)) {
    const auto lengths = web::header_values(request, "Content-Length");
    require(lengths.size() == 1);
    const auto length = web::parse_content_length(lengths.front());
    require(length && *length >= 1 && *length <= web::max_body_bytes);
  }
}

// The HTTP layer's own reading of the same bytes: a head it measures lies within them, a head
// it reads whole has a method and a target, and a head it cannot read is answered 403 when its
// readable Host fields are not exactly the listen address, 400 otherwise, as a proper reply.
void check_head(std::string_view text) {
  const auto length = web::head_length(text);
  if (length) require(*length <= text.size());
  const web::RequestHead head = length ? web::parse_head(text.substr(0, *length)) : web::parse_head(text, false);
  if (head.well_formed) {
    require(length && !head.request.method.empty() && !head.request.target.empty());
    return;
  }
  const web::Reply reply = web::unreadable_head(head.request, listen);
  const auto hosts = web::header_values(head.request, "Host");
  require(reply.status == (hosts.size() == 1 && hosts.front() == listen ? 400u : 403u));
  check_reply(head.request, reply);
}

// Lets the fake run thread end and be joined, so the next request meets a settled state. The
// thread has nothing to do; the bound only keeps a stuck thread from stalling the fuzzer.
void settle(web::ServerState& state) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  state.dashboard.tick();
  while (state.dashboard.running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    state.dashboard.tick();
  }
  require(!state.dashboard.running());
}

// The reply of an answer: a later one (a detection or a check start on the fake engine, which
// ends at once) is asked with a turn of the dashboard before each time.
web::Reply reply_of(web::Answer answer, web::ServerState& state) {
  if (auto* reply = std::get_if<web::Reply>(&answer)) return std::move(*reply);
  auto& later = std::get<web::LateReply>(answer);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    state.dashboard.tick();
    if (auto reply = later()) return std::move(*reply);
    require(std::chrono::steady_clock::now() < give_up);
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

}  // namespace
}  // namespace zirtavo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zirtavo;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::atomic<bool> quit{false};
  web::ServerState state = web::make_server_state(
      fuzz::listen, web::Session(fuzz::token, web::Session::Launch{fuzz::launch, fuzz::started + web::launch_lifetime}),
      fuzz::quiet_host(), quit, fuzz::quiet_engine());
  for (std::size_t count = 0; count < fuzz::max_requests; ++count) {
    const auto end = input.find('\0');
    fuzz::check_head(input.substr(0, end));
    const web::Request request = fuzz::split_request(input.substr(0, end));
    const bool was_quit = quit.load();
    fuzz::settle(state);
    web::Answer answer = web::handle_request(request, state, fuzz::started);
    const web::Reply reply = fuzz::reply_of(std::move(answer), state);
    fuzz::check_reply(request, reply);
    // Only the token's holder ends the server.
    if (!was_quit && quit.load()) fuzz::require(fuzz::carries_the_session_token(request));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  fuzz::settle(state);
  return 0;
}
