// The test and storage routes as the request pipeline reaches them: raw requests through
// `handle_request`, with a turn of the serving loop before each one, and short real tests.

#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <regex>
#include <nlohmann/json.hpp>

#include "report/html/html_report.hpp"
#include "support/late_reply.hpp"
#include "support/raw_request.hpp"
#include "support/storage_tree.hpp"
#include "support/system_fakes.hpp"
#include "support/wait_until.hpp"
#include "test_platform.hpp"
#include "web/pipeline.hpp"

namespace zirtavo::web {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::raw_request;
using testing::TempTree;

const std::string listen = "127.0.0.1:8123";
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";

Host test_host() {
  Host host;
  host.os = "Test OS";
  host.processor = "Test CPU";
  // Both counts follow the processors this process may use. The thread limit quoted in the error
  // messages below is compared with the same number.
  host.logical_processors = testing::affinity();
  host.available_threads = testing::affinity();
  return host;
}

// Written by the same JSON library in its compact form, so replies can be compared as text, byte
// for byte.
std::string error_body(std::string_view message) { return Json({{"error", message}}).dump(); }

// The server's state on `engine`, and requests handed to it as the serving loop does: the turn's
// collection first.
class Server {
 public:
  // Takes the engine by value, so a test can replace one function of the real engine, such as the
  // lister or the clock, and keep the rest.
  explicit Server(Engine engine = machine_engine())
      : state(make_server_state(listen, Session(token, std::nullopt), test_host(), quit, std::move(engine))) {}

  Reply send(const std::string& method, const std::string& target, const std::string& body = {},
             const std::string& type = "application/json") {
    // The session token goes with every request here, so no refusal in these tests comes from a
    // missing one. The content type can be chosen, because some routes refuse a body for its type
    // alone.
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: " + listen + "\r\nX-Zirtavo-Token: " + token + "\r\n";
    if (!body.empty()) raw += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // Collects what finished since the last request. Without it a run or scan that has ended would
    // go on being reported as running.
    state.dashboard.tick();
    return testing::settle(handle_request(raw_request(raw + "\r\n" + body), state, MonotonicClock::now()),
                           state.dashboard);
  }

  // Polls `target` until its `running` is false.
  Json poll_until_idle(const std::string& target) {
    // An answer without `running` also ends the wait, and the check below then reports it, as it
    // does when the 20 s run out. The last answer is returned either way.
    Json answer;
    testing::wait_until(
        [&] {
          answer = Json::parse(*send("GET", target).body);
          return answer["running"] != true;
        },
        20s, 20ms);
    EXPECT_EQ(answer["running"], false) << target;
    return answer;
  }

  std::atomic<bool> quit{false};
  ServerState state;
};

TEST(EngineRoutes, EveryRouteAnswersBeforeAnyRun) {
  Server server;
  // The whole text is compared, so an added, renamed or missing field fails here. The keys are in
  // alphabetical order because the JSON library keeps objects sorted.
  EXPECT_EQ(*server.send("GET", "/api/status").body,
            "{\"check\":false,\"current\":null,\"error\":null,\"result\":null,\"results\":null,\"running\":false,"
            "\"samples\":[],\"seconds\":0,\"statistics\":[],\"stopping\":false,\"storage_running\":false,"
            "\"test_count\":0,\"test_index\":0}");
  // Stopping with nothing running is no error: the reply is the plain status.
  EXPECT_EQ(*server.send("POST", "/api/stop").body, *server.send("GET", "/api/status").body);
  EXPECT_EQ(*server.send("GET", "/api/report.json").body, error_body("Aucun rapport disponible."));
  EXPECT_EQ(server.send("GET", "/api/report.csv").status, 404u);
  EXPECT_EQ(*server.send("GET", "/api/report.html").body, error_body("Aucun rapport disponible."));
  EXPECT_EQ(*server.send("GET", "/api/storage").body, "{\"running\":false}");
  EXPECT_EQ(*server.send("POST", "/api/storage/stop").body, "{\"running\":false}");
  const Reply detected = server.send("GET", "/api/detect");
  ASSERT_EQ(detected.status, 200u);
  EXPECT_TRUE(Json::parse(*detected.body).contains("test_memory_budget_bytes"));
}

TEST(EngineRoutes, BodiesThatAreNotRecordsGetTheRoutesOwnMessages) {
  Server server;
  struct Case {
    std::string target;
    std::string body;
    std::string type;
    std::string message;
  };
  // A valid request, so the case that uses it is refused for the charset added to its content type
  // and nothing else.
  const std::string cpu = R"({"kind":"cpu","seconds":1})";
  const std::vector<Case> cases{
      {"/api/run", cpu, "application/json; charset=utf-8", "Param\u00e8tres de test invalides."},
      {"/api/run", R"({"kind":"cpu-ram","seconds":1})", "application/json", "Param\u00e8tres de test invalides."},
      {"/api/run", R"({"kind":"storage","seconds":1,"directory":"\\\\nas\\share"})", "application/json",
       "Utilise un chemin de dossier Windows local, sans nom de p\u00e9riph\u00e9rique."},
      {"/api/run", R"({"kind":"memory","seconds":1,"threads":1})", "application/json",
       "CPU threads must be between 1 and " + std::to_string(testing::affinity())},
      {"/api/storage", R"({"folder":"/tmp"})", "application/json", "Dossier \u00e0 analyser invalide."},
      {"/api/storage", R"({"directory":"/tmp"})", "text/plain", "Dossier \u00e0 analyser invalide."},
      {"/api/storage", R"({"directory":"/tmp/con.txt"})", "application/json",
       "Utilise un chemin de dossier Windows local, sans nom de p\u00e9riph\u00e9rique."},
      // U+0000 would end the path early at the system calls: the folder before it is not listed.
      {"/api/storage", R"({"directory":"/tmp\u0000/etc"})", "application/json",
       "Utilise un chemin de dossier Windows local, sans nom de p\u00e9riph\u00e9rique."},
      {"/api/storage", R"({"directory":"\u0000"})", "application/json",
       "Utilise un chemin de dossier Windows local, sans nom de p\u00e9riph\u00e9rique."},
      {"/api/run", R"({"kind":"storage","seconds":1,"directory":"/tmp\u0000x"})", "application/json",
       "Utilise un chemin de dossier Windows local, sans nom de p\u00e9riph\u00e9rique."},
  };
  for (const Case& c : cases) {
    const Reply reply = server.send("POST", c.target, c.body, c.type);
    EXPECT_EQ(reply.status, 400u) << c.body;
    EXPECT_EQ(*reply.body, error_body(c.message)) << c.body;
  }
  // A refused body must leave nothing started behind it.
  EXPECT_FALSE(server.state.dashboard.running());
}

TEST(EngineRoutes, ARunFromStartToDownloads) {
  Server server;
  const Reply started = server.send("POST", "/api/run", R"({"kind":"cpu","seconds":1,"threads":1})");
  ASSERT_EQ(started.status, 200u) << *started.body;
  EXPECT_EQ(Json::parse(*started.body)["running"], true);
  // Each route words its refusal for what is already under way. The bodies are valid, so the
  // running test is the cause, and the one-second run has to last until these requests are
  // through.
  EXPECT_EQ(*server.send("POST", "/api/run", R"({"kind":"cpu","seconds":1})").body,
            error_body("Un test est d\u00e9j\u00e0 en cours."));
  EXPECT_EQ(*server.send("POST", "/api/check").body, error_body("Une op\u00e9ration est d\u00e9j\u00e0 en cours."));
  EXPECT_EQ(*server.send("POST", "/api/storage", R"({"directory":"/tmp"})").body, error_body("Un diagnostic est en cours."));
  // Nothing can be downloaded before the run has ended.
  EXPECT_EQ(server.send("GET", "/api/report.csv").status, 404u);
  EXPECT_EQ(server.send("GET", "/api/report.html").status, 404u);

  const Json done = server.poll_until_idle("/api/status");
  // A passed test has a null detail, and the list has one entry per test of the run.
  EXPECT_EQ(done["results"], Json::parse(R"([{"detail":null,"kind":"cpu","status":"passed"}])"));

  const Reply report = server.send("GET", "/api/report.json");
  ASSERT_EQ(report.status, 200u);
  // Stops the test before index 7 is read. The download's file name is the last of the eight
  // headers, the content type the first.
  ASSERT_EQ(report.headers.size(), 8u);
  EXPECT_EQ(report.headers[0], (Header{"Content-Type", "application/json"}));
  EXPECT_EQ(report.headers[7], (Header{"Content-Disposition", "attachment; filename=\"zirtavo-check.json\""}));
  const Json parsed = Json::parse(*report.body);
  EXPECT_EQ(parsed["host"], Json::parse(*server.send("GET", "/api/host").body));
  // The report and the status must tell the same result, so the amount of work is compared rather
  // than fixed: it depends on the machine's speed.
  EXPECT_EQ(parsed["results"][0]["verified_work"], done["result"]["verified_work"]);

  const Reply csv = server.send("GET", "/api/report.csv");
  ASSERT_EQ(csv.status, 200u);
  EXPECT_EQ(csv.headers[0], (Header{"Content-Type", "text/csv; charset=utf-8"}));
  EXPECT_EQ(csv.headers[7], (Header{"Content-Disposition", "attachment; filename=\"zirtavo-check.csv\""}));

  const Reply page = server.send("GET", "/api/report.html");
  ASSERT_EQ(page.status, 200u);
  ASSERT_EQ(page.headers.size(), 8u);
  EXPECT_EQ(page.headers[0], (Header{"Content-Type", "text/html; charset=utf-8"}));
  // The page's name carries the host and the start, so that reports of several machines can
  // share a folder.
  const std::string host_name = Json::parse(*report.body)["host"]["machine"].is_string()
                                    ? Json::parse(*report.body)["host"]["machine"].get<std::string>()
                                    : "";
  // The host part is optional, since the report may have no machine name, and is limited to
  // letters, digits, underscore and hyphen. Then come eight digits of date and six of time.
  // `host_name` serves only the failure text.
  EXPECT_TRUE(std::regex_match(page.headers[7].value,
                               std::regex(R"(attachment; filename="zirtavo-check(-[A-Za-z0-9_-]+)?-\d{8}-\d{6}\.html")")))
      << page.headers[7].value << " for host " << host_name;
  EXPECT_TRUE(page.body->starts_with("<!DOCTYPE html>")) << page.body->substr(0, 80);
  EXPECT_NE(page.body->find("Test 1 · Processeur"), std::string::npos);
  // The name is escaped as the page escapes it, so the search also holds for a processor name with
  // characters special to HTML.
  EXPECT_NE(page.body->find(escape_html(Json::parse(*server.send("GET", "/api/host").body)["processor"].get<std::string>())),
            std::string::npos);
}

TEST(EngineRoutes, AScanOfAFileEndsWithThePathAsSentAndTheSystemText) {
  TempTree tree;
  // A file where a folder is expected: the request is accepted with 200, and the error comes from
  // the scan itself.
  tree.file("file", 3);
  Server server;
  // The `/./` would vanish if the path were normalised, so finding it in the error shows that the
  // text is kept as sent.
  const std::string sent = tree.root() + "/./file";
  ASSERT_EQ(server.send("POST", "/api/storage", Json({{"directory", sent}}).dump()).status, 200u);
  EXPECT_EQ(server.poll_until_idle("/api/storage"),
            Json({{"running", false},
                  {"error", sent + ": " + testing::test_platform::error_text(std::errc::not_a_directory)}}));
  // The outcome stays until the next scan.
  EXPECT_EQ(*server.send("GET", "/api/storage").body, *server.send("GET", "/api/storage").body);
}

TEST(EngineRoutes, ARunningScanRefusesRunsUntilItIsStopped) {
  TempTree tree;
  Engine engine = machine_engine();
  // Holds the scan open until it is cancelled, so the refusals below do not depend on timing. The
  // real lister then runs with the flag already set and gives the real cancellation error.
  engine.lister = [](const std::filesystem::path& path, const std::atomic<bool>& cancel) {
    while (!cancel.load()) std::this_thread::sleep_for(1ms);
    return storage::list(path, cancel);
  };
  Server server(engine);
  const std::string scan = Json({{"directory", tree.root()}}).dump();
  EXPECT_EQ(*server.send("POST", "/api/storage", scan).body, "{\"running\":true}");
  EXPECT_EQ(*server.send("POST", "/api/storage", scan).body,
            error_body("Une analyse du stockage est d\u00e9j\u00e0 en cours."));
  EXPECT_EQ(*server.send("POST", "/api/run", R"({"kind":"cpu","seconds":1})").body,
            error_body("Une analyse du stockage est en cours."));
  EXPECT_EQ(*server.send("POST", "/api/check").body, error_body("Une op\u00e9ration est d\u00e9j\u00e0 en cours."));
  // The status page learns of the scan through a flag of its own, apart from `running`, which
  // speaks of tests.
  EXPECT_EQ(Json::parse(*server.send("GET", "/api/status").body)["storage_running"], true);

  // The stop is a request, not a wait: the reply still says running, and the polling below sees
  // the scan end once the lister has left its loop and a tick has collected it.
  EXPECT_EQ(*server.send("POST", "/api/storage/stop").body, "{\"running\":true}");
  EXPECT_EQ(server.poll_until_idle("/api/storage"),
            Json({{"running", false}, {"error", tree.root() + ": Analyse annul\u00e9e."}}));
  // The cancelled scan has released the dashboard, so a run is accepted again.
  EXPECT_EQ(server.send("POST", "/api/run", R"({"kind":"cpu","seconds":1,"threads":1})").status, 200u);
  server.poll_until_idle("/api/status");
}

// Whatever a route throws (here no memory, from the clock read when a run starts) is answered
// 500, and the server goes on answering.
TEST(EngineRoutes, ARouteThatThrowsIsAnswered500AndTheNextRequestIsServed) {
  struct Case {
    std::string name;
    std::function<Result<std::uint64_t>()> clock;
  };
  // The last case throws an int, which is no `std::exception`; only a handler that catches
  // everything can answer it. All three must give the same body, without the exception's own text.
  const Case cases[] = {
      {"no memory", []() -> Result<std::uint64_t> { throw std::bad_alloc(); }},
      {"a runtime error", []() -> Result<std::uint64_t> { throw std::runtime_error("clock lost"); }},
      {"anything", []() -> Result<std::uint64_t> { throw 7; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine = machine_engine();
    // Reached while the run is being started, so the exception leaves through the route and not
    // through a test's own thread.
    engine.clock = c.clock;
    Server server(engine);
    const Reply failed = server.send("POST", "/api/run", R"({"kind":"cpu","seconds":1,"threads":1})");
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(*failed.body, error_body("Impossible de g\u00e9n\u00e9rer la r\u00e9ponse."));
    // The same server is asked again: the failed start must not leave it believing that a run is
    // under way.
    const Reply next = server.send("GET", "/api/status");
    EXPECT_EQ(next.status, 200u);
    EXPECT_EQ(Json::parse(*next.body)["running"], false);
  }
}

}  // namespace
}  // namespace zirtavo::web
