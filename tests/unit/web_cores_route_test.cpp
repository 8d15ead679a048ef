// The dashboard's per-core routes through the request pipeline, with the real cycle on three
// cores of this machine: requests read strictly, the grid going from pending to running to
// passed, every other start refused meanwhile, the stop button, and the two downloads.

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal/journal_reader.hpp"
#include "platform/cpu_topology.hpp"
#include "support/file_text.hpp"
#include "support/scratch_folder.hpp"
#include "support/late_reply.hpp"
#include "support/raw_request.hpp"
#include "support/wait_until.hpp"
#include "web/pipeline.hpp"

namespace zirtavo::web {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Given to the server state and repeated in each request's Host header, so the two agree.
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

// This machine's topology cut to its first three cores, so that a cycle takes seconds.
Result<platform::CpuTopology> three_cores() {
  // A failed read is passed on unchanged. The resize can only shorten the list, so the tests below
  // that compare three states need a machine with at least three cores.
  auto topology = platform::read_cpu_topology();
  if (!topology) return topology;
  if (topology->cores.size() > 3) topology->cores.resize(3);
  return topology;
}

class Server {
 public:
  explicit Server(std::optional<std::filesystem::path> journal_folder = std::nullopt)
      : state(make_server_state(listen, Session(token, std::nullopt), test_host(), quit, engine(journal_folder))) {}

  // Static because the constructor calls it while initialising `state`, before the object is
  // complete. It keeps the real engine and replaces just the topology and the journal folder.
  static Engine engine(std::optional<std::filesystem::path> journal_folder) {
    Engine engine = machine_engine();
    engine.topology = three_cores;
    engine.journal_folder = std::move(journal_folder);
    return engine;
  }

  Reply send(const std::string& method, const std::string& target, const std::string& body = {},
             bool with_token = true) {
    // The request is written out as raw text so that it passes through the real parser. The body
    // headers are added for a non-empty body, with the length in bytes; the blank line that ends
    // the headers is added in both cases.
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: " + listen + "\r\n";
    if (with_token) raw += "X-Zirtavo-Token: " + token + "\r\n";
    if (!body.empty())
      raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // Stands for one turn of the serving loop. The tests have no loop of their own, so the
    // dashboard moves forward through the requests they send.
    state.dashboard.tick();
    return testing::settle(handle_request(testing::raw_request(raw + "\r\n" + body), state, MonotonicClock::now()),
                           state.dashboard);
  }

  // Asks for the grid every 5 ms, for up to 60 s, until `done` accepts the answer. Each question
  // goes through `send` and so also ticks the dashboard. The last answer is returned even when
  // time runs out, which is why callers check it again.
  Json cores_until(const std::function<bool(const Json&)>& done) {
    Json answer;
    testing::wait_until(
        [&] {
          answer = Json::parse(*send("GET", "/api/cores").body);
          return done(answer);
        },
        60s, 5ms);
    return answer;
  }

  // Declared before `state`, which is built with it: members are initialised in declaration order
  // and destroyed in reverse.
  std::atomic<bool> quit{false};
  ServerState state;
};

std::vector<std::string> states(const Json& answer) {
  std::vector<std::string> out;
  for (const Json& cell : answer["cores"]) out.push_back(cell["state"]);
  return out;
}

TEST(CoresRoutes, RequestsAreReadStrictlyAndNeedTheSessionToken) {
  Server server;
  // The body is a valid request, so the missing token is the one reason for the 403.
  EXPECT_EQ(server.send("POST", "/api/cores", R"({"seconds":1,"rounds":1,"threads":1,"workload":"cpu"})", false).status,
            403u);
  EXPECT_EQ(server.send("GET", "/api/cores", "", false).status, 403u);
  // Each body departs from the valid request in one way: a value outside its range, an unknown
  // workload, a missing key, a `cores` value of the wrong type, a repeated key, or an array in
  // place of an object.
  for (const std::string body :
       {R"({"seconds":1,"rounds":1,"threads":3,"workload":"cpu"})",
        R"({"seconds":0,"rounds":1,"threads":1,"workload":"cpu"})",
        R"({"seconds":1,"rounds":0,"threads":1,"workload":"cpu"})",
        R"({"seconds":3601,"rounds":1,"threads":1,"workload":"cpu"})",
        R"({"seconds":1,"rounds":1,"threads":1,"workload":"memory"})", R"({"seconds":1,"rounds":1,"threads":1})",
        R"({"seconds":1,"rounds":1,"threads":1,"workload":"cpu","cores":"0"})",
        R"({"seconds":-1,"rounds":1,"threads":1,"workload":"cpu"})",
        R"({"seconds":1,"seconds":2,"rounds":1,"threads":1,"workload":"cpu"})", "[]"}) {
    EXPECT_EQ(server.send("POST", "/api/cores", body).status, 400u) << body;
  }
  // The downloads do not exist until a cycle has left a document.
  EXPECT_EQ(server.send("GET", "/api/cores/report.json").status, 404u);
  EXPECT_EQ(server.send("GET", "/api/cores/report.html").status, 404u);
  // None of the refused bodies started a cycle.
  EXPECT_EQ(Json::parse(*server.send("GET", "/api/cores").body)["running"], false);
}

TEST(CoresRoutes, TheGridFollowsTheCycleAndTheDocumentsAreDownloadedOnceItEnded) {
  Server server;
  const Reply started = server.send("POST", "/api/cores", R"({"seconds":1,"rounds":1,"threads":1,"workload":"cpu"})");
  ASSERT_EQ(started.status, 200u) << *started.body;
  // The first core under load while the others wait.
  const Json running =
      server.cores_until([](const Json& j) { return !j["cores"].empty() && j["cores"][0]["state"] == "running"; });
  // Cores are loaded one after the other, so the first is running while the two behind it have not
  // begun.
  EXPECT_EQ(states(running), (std::vector<std::string>{"running", "pending", "pending"}));
  // These requests are well formed and would be accepted on an idle dashboard; the 409 comes from
  // the running cycle.
  EXPECT_EQ(server.send("POST", "/api/run", R"({"kind":"cpu","seconds":1,"threads":1})").status, 409u);
  EXPECT_EQ(server.send("POST", "/api/selftest").status, 409u);
  EXPECT_EQ(server.send("POST", "/api/cores", R"({"seconds":1,"rounds":1,"threads":1,"workload":"cpu"})").status, 409u);

  const Json done = server.cores_until([](const Json& j) { return j["running"] == false; });
  EXPECT_EQ(states(done), (std::vector<std::string>{"passed", "passed", "passed"}));
  ASSERT_TRUE(done["document"].is_object());
  EXPECT_EQ(done["document"]["slots"].size(), 3u);
  EXPECT_EQ(done["document"]["exit_status"], 0);
  // The processors the load was seen on must be those it was pinned to, otherwise a core could
  // pass without having been tested.
  for (const Json& slot : done["document"]["slots"]) EXPECT_EQ(slot["observed_processors"], slot["pinned_processors"]);

  const Reply json_download = server.send("GET", "/api/cores/report.json");
  ASSERT_EQ(json_download.status, 200u);
  EXPECT_EQ(Json::parse(*json_download.body)["format"], "zirtavo-check-cores");
  const Reply html_download = server.send("GET", "/api/cores/report.html");
  ASSERT_EQ(html_download.status, 200u);
  EXPECT_NE(html_download.body->find("Test cœur par cœur"), std::string::npos);
}

// `ui --journal`: the cycle writes its journal into the folder, and the journal reads back as the
// cycle it tells.
TEST(CoresRoutes, TheJournalFolderReceivesTheCyclesJournal) {
  // Declared before the server, so it is destroyed after it and the folder outlives the server
  // that writes there.
  testing::Scratch folder;
  Server server(folder.path);
  ASSERT_EQ(server.send("POST", "/api/cores", R"({"seconds":1,"rounds":1,"threads":1,"workload":"cpu"})").status, 200u);
  // Waits for the document as well as for the end, since the journal is read straight from disk
  // next.
  server.cores_until([](const Json& j) { return j["running"] == false && j["document"].is_object(); });
  // The journal was closed before the document was shown.
  const auto names = folder.names();
  ASSERT_EQ(names.size(), 1u);
  auto read = read_journal_text(testing::file_text(folder.path / names[0]));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->command, RunCommand::cores);
  // No abrupt end: the reader found the line that closes the run. The journal holds one result per
  // core.
  EXPECT_FALSE(read->abrupt.has_value());
  EXPECT_EQ(read->report.results.size(), 3u);
}

TEST(CoresRoutes, TheStopButtonEndsTheCycle) {
  Server server;
  // Three cores at 30 s each need at least 90 s, more than the 60 s `cores_until` waits, so a stop
  // without effect would show below.
  ASSERT_EQ(server.send("POST", "/api/cores", R"({"seconds":30,"rounds":1,"threads":1,"workload":"both"})").status,
            200u);
  server.cores_until([](const Json& j) { return !j["cores"].empty() && j["cores"][0]["state"] == "running"; });
  EXPECT_EQ(server.send("POST", "/api/stop").status, 200u);
  const Json done = server.cores_until([](const Json& j) { return j["running"] == false; });
  ASSERT_TRUE(done["document"].is_object());
  EXPECT_EQ(done["document"]["interrupted"], true);
  // 130 is the usual exit status of a program ended by an interrupt: 128 plus signal number 2.
  EXPECT_EQ(done["document"]["exit_status"], 130);
  // The stop came during the first core, so the second was not begun.
  EXPECT_EQ(states(done)[1], "pending");
}

}  // namespace
}  // namespace zirtavo::web
