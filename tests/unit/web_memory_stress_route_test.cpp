// The dashboard's full-memory routes through the request pipeline, with the real test on two
// threads over the smallest share it allows (10 % of the available memory) for two seconds:
// requests read strictly, the pass and phase under way, every other start refused meanwhile, the
// two downloads, and the journal of `ui --journal` read back with its passes.

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal/journal_reader.hpp"
#include "support/file_text.hpp"
#include "support/late_reply.hpp"
#include "support/raw_request.hpp"
#include "support/scratch_folder.hpp"
#include "support/wait_until.hpp"
#include "web/pipeline.hpp"

namespace zirtavo::web {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Hands raw HTTP text straight to handle_request, with a ServerState that Server owns, and
// compares the JSON, HTML and journal that come back. The address and token constants go both into
// that state and into the headers of the requests, so the two sides must agree. One test sends
// requests that must be refused and leaves the server idle. The other starts a real run, polls
// until a phase shows, tries other starts while it is busy, then polls to the end before reading
// the downloads and the journal.
const std::string listen = "127.0.0.1:8124";
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";

Host test_host() {
  Host host;
  host.os = "Test OS";
  host.processor = "Test CPU";
  host.logical_processors = 2;
  host.available_threads = 2;
  return host;
}

class Server {
 public:
  // Without a folder the engine's journal_folder is empty; the long test passes one so that it can
  // read the journal back.
  explicit Server(std::optional<std::filesystem::path> journal_folder = std::nullopt)
      : state(make_server_state(listen, Session(token, std::nullopt), test_host(), quit, engine(journal_folder))) {}

  // Static because it runs inside the constructor's initializer, before state exists.
  static Engine engine(std::optional<std::filesystem::path> journal_folder) {
    Engine engine = machine_engine();
    engine.journal_folder = std::move(journal_folder);
    return engine;
  }

  // Builds the request by hand so that a test can leave the token out. The content headers are
  // added just for a non-empty body, with the length in bytes. The dashboard is ticked before each
  // request, so polling through state_until ticks it too.
  Reply send(const std::string& method, const std::string& target, const std::string& body = {},
             bool with_token = true) {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: " + listen + "\r\n";
    if (with_token) raw += "X-Zirtavo-Token: " + token + "\r\n";
    if (!body.empty())
      raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    state.dashboard.tick();
    return testing::settle(handle_request(testing::raw_request(raw + "\r\n" + body), state, MonotonicClock::now()),
                           state.dashboard);
  }

  // Asks for the state every 5 ms for up to 60 s and returns the last answer, even if the
  // condition was never met. Callers must therefore assert on what they get back.
  Json state_until(const std::function<bool(const Json&)>& done) {
    Json answer;
    testing::wait_until(
        [&] {
          answer = Json::parse(*send("GET", "/api/memory-stress").body);
          return done(answer);
        },
        60s, 5ms);
    return answer;
  }

  // Passed to make_server_state while state is being initialized, so it must stay declared before
  // state: members are built in declaration order.
  std::atomic<bool> quit{false};
  ServerState state;
};

TEST(MemoryStressRoutes, RequestsAreReadStrictlyAndNeedTheSessionToken) {
  Server server;
  // The body is a valid one, so the 403 can come from the missing token alone.
  EXPECT_EQ(server.send("POST", "/api/memory-stress", R"({"seconds":2,"percent":10})", false).status, 403u);
  EXPECT_EQ(server.send("GET", "/api/memory-stress", "", false).status, 403u);
  EXPECT_EQ(server.send("GET", "/api/memory-stress/report.json", "", false).status, 403u);
  // Each body breaks one rule: a value out of range, a missing or unknown key, a negative,
  // fractional or quoted number, a repeated key, or an array instead of an object. For example, 9
  // percent is refused here while the next test starts with 10. The repeated key needs its own
  // case because an ordinary parse into a Json object would quietly keep one of the two values.
  for (const std::string body :
       {R"({"seconds":0,"percent":10})", R"({"seconds":86401,"percent":10})", R"({"seconds":2,"percent":9})",
        R"({"seconds":2,"percent":96})", R"({"seconds":2})", R"({"percent":10})",
        R"({"seconds":2,"percent":10,"threads":1})", R"({"seconds":-1,"percent":10})",
        R"({"seconds":2.5,"percent":10})", R"({"seconds":2,"seconds":3,"percent":10})", R"({"seconds":"2","percent":10})",
        "[]"}) {
    const Reply refused = server.send("POST", "/api/memory-stress", body);
    EXPECT_EQ(refused.status, 400u) << body;
    EXPECT_EQ(Json::parse(*refused.body)["error"], "Requête de test de la mémoire complète invalide.") << body;
  }
  for (const std::string target : {"/api/memory-stress/report.json", "/api/memory-stress/report.html"}) {
    const Reply none = server.send("GET", target);
    EXPECT_EQ(none.status, 404u) << target;
    EXPECT_EQ(Json::parse(*none.body)["error"], "Aucun test de la mémoire complète terminé.");
  }
  // Shows that none of the refused requests started a test.
  EXPECT_EQ(Json::parse(*server.send("GET", "/api/memory-stress").body)["running"], false);
}

TEST(MemoryStressRoutes, TheStateFollowsThePassesAndTheJournalAndDocumentsTellTheTest) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Instrumented, a pass over a tenth of this machine's memory takes longer than the test's two
  // seconds, so the test would end with too little work; the routes' checks run in the test above.
  GTEST_SKIP() << "a sanitizer's instrumentation keeps one pass from ending in two seconds";
#endif
  // Declared before the server, so it is destroyed after it and the folder outlives whatever the
  // server holds in it.
  testing::Scratch folder;
  Server server(folder.path);
  const Reply started = server.send("POST", "/api/memory-stress", R"({"seconds":2,"percent":10})");
  ASSERT_EQ(started.status, 200u) << *started.body;
  // Also stops when the run is already over, so an early end fails at the next assertion instead
  // of polling for the full 60 s.
  const Json running = server.state_until([](const Json& j) { return j["phase"].is_string() || !j["running"]; });
  ASSERT_EQ(running["running"], true) << running.dump();
  EXPECT_GE(running["pass"].get<int>(), 1);
  EXPECT_GE(running["phase_number"].get<int>(), 1);
  EXPECT_LE(running["phase_number"].get<int>(), 8);
  EXPECT_TRUE(running["phase_text"].is_string());
  // These bodies are well formed, so a 409 comes from the run in progress and not from the reading
  // of the request. The four starts have to arrive within the two seconds that the run lasts.
  EXPECT_EQ(server.send("POST", "/api/run", R"({"kind":"cpu","seconds":1,"threads":1})").status, 409u);
  EXPECT_EQ(server.send("POST", "/api/selftest").status, 409u);
  EXPECT_EQ(server.send("POST", "/api/storage", R"({"directory":"."})").status, 409u);
  EXPECT_EQ(server.send("POST", "/api/memory-stress", R"({"seconds":2,"percent":10})").status, 409u);

  const Json done = server.state_until([](const Json& j) { return j["running"] == false; });
  // Fatal on purpose: the lines below index into the document, and operator[] on a const Json must
  // not be given a missing key.
  ASSERT_TRUE(done["document"].is_object());
  EXPECT_EQ(done["document"]["results"][0]["status"], "passed");
  const Json& memory = done["document"]["memory_stress"];
  EXPECT_GE(memory["passes"].get<int>(), 1);
  EXPECT_EQ(done["passes_done"], memory["passes"]);

  const Reply json_download = server.send("GET", "/api/memory-stress/report.json");
  ASSERT_EQ(json_download.status, 200u);
  EXPECT_EQ(Json::parse(*json_download.body)["memory_stress"]["coverage"], memory["coverage"]);
  const Reply html_download = server.send("GET", "/api/memory-stress/report.html");
  ASSERT_EQ(html_download.status, 200u);
  EXPECT_NE(html_download.body->find("<h2>Test de la mémoire complète</h2>"), std::string::npos);
  EXPECT_NE(html_download.body->find(memory["coverage"].get<std::string>()), std::string::npos);

  const auto names = folder.names();
  ASSERT_EQ(names.size(), 1u);
  const std::string journal = testing::file_text(folder.path / names[0]);
  auto read = read_journal_text(journal);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->command, RunCommand::memory_stress);
  EXPECT_FALSE(read->abrupt.has_value());
  ASSERT_EQ(read->report.results.size(), 1u);
  EXPECT_EQ(read->report.results[0].status, Status::passed);
  std::size_t pass_lines = 0;
  // Counts the pass entries in the raw text, moving one character past each match so that the same
  // one is not found twice. The pattern has no spaces, so it relies on the journal's compact JSON.
  // A run of 3 passes must give 3 matches.
  for (std::size_t at = journal.find("\"type\":\"memory_pass\""); at != std::string::npos;
       at = journal.find("\"type\":\"memory_pass\"", at + 1)) {
    ++pass_lines;
  }
  EXPECT_EQ(pass_lines, memory["passes"].get<std::size_t>());
}

}  // namespace
}  // namespace zirtavo::web
