// The dashboard's self-test routes through the request pipeline: a start runs the self-test on
// the test thread, every start (self-test, run, check, scan) is refused while it runs, the page
// follows its progress, and the stop button reaches it.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/late_reply.hpp"
#include "support/raw_request.hpp"
#include "support/system_fakes.hpp"
#include "support/wait_until.hpp"
#include "web/pipeline.hpp"

namespace zirtavo::web {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string listen = "127.0.0.1:8123";
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";

Host test_host() {
  Host host;
  host.os = "Test OS";
  host.processor = "Test CPU";
  host.logical_processors = 2;
  host.available_threads = 2;
  return host;
}

// A self-test that reports its first step, then waits until the test lets it go or the run is
// cancelled, and ends with one proven verifier.
struct GatedSelfTest {
  // Set by a test to let the self-test finish normally.
  std::atomic<bool> release{false};
  // Written after the wait, so it tells whether the self-test saw a cancel by the time it left the
  // wait.
  std::atomic<bool> saw_cancel{false};
  std::atomic<std::size_t> threads{0};

  SelfTestResult operator()(const SelfTestOptions& options, const std::atomic<bool>& cancel,
                            const SelfTestProgress& progress) {
    // Stored before the step is reported, so a test that has seen the step can already read the
    // thread count.
    threads = options.available_threads;
    progress(2, Verifier::memory, true);
    // The 20 s limit lets the self-test end by itself if a failed assertion leaves it neither
    // released nor cancelled.
    testing::wait_until([&] { return release.load() || cancel.load(); }, 20s, 2ms);
    saw_cancel = cancel.load();
    SelfTestResult result;
    VerifierProof proof;
    proof.verifier = Verifier::memory;
    proof.proof = Proof::passed;
    proof.clean = ProofRun{};
    // The faulty run has to fail for the proof to pass: that failure is what shows the verifier
    // detects an error.
    proof.faulty = ProofRun{Status::failed, "RAM mismatch at buffer byte 8", 3, 0};
    proof.detected = true;
    result.verifiers.push_back(proof);
    result.cancelled = cancel.load();
    return result;
  }
};

class Server {
 public:
  // Keeps a reference to the gate through the engine, so the gate must outlive the server; the
  // tests declare it first.
  explicit Server(GatedSelfTest& gate) : state(make_server_state(listen, Session(token, std::nullopt), test_host(), quit, engine(gate))) {}

  static Engine engine(GatedSelfTest& gate) {
    Engine engine = machine_engine();
    // The lambda forwards to the test's own gate by reference, because its atomics make it
    // uncopyable and the test must set and read the same object. The snapshot is not needed and is
    // dropped.
    engine.selftest = [&gate](const SelfTestOptions& options, platform::SystemSnapshot&,
                              const std::atomic<bool>& cancel,
                              const SelfTestProgress& progress) { return gate(options, cancel, progress); };
    return engine;
  }

  Reply send(const std::string& method, const std::string& target, const std::string& body = {}) {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: " + listen + "\r\nX-Zirtavo-Token: " + token + "\r\n";
    if (!body.empty()) raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    state.dashboard.tick();
    return testing::settle(handle_request(testing::raw_request(raw + "\r\n" + body), state, MonotonicClock::now()),
                           state.dashboard);
  }

  // Polls for up to 20 s and returns the last answer whether or not the condition was met, so the
  // caller has to check it.
  Json selftest_until(const std::function<bool(const Json&)>& done) {
    Json answer;
    testing::wait_until(
        [&] {
          answer = Json::parse(*send("GET", "/api/selftest").body);
          return done(answer);
        },
        20s);
    return answer;
  }

  // Must stay declared before state, whose initializer receives it.
  std::atomic<bool> quit{false};
  ServerState state;
};

TEST(SelfTestRoutes, RunsOnTheTestThreadRefusesEveryStartMeanwhileAndShowsItsResult) {
  GatedSelfTest gate;
  Server server(gate);
  EXPECT_EQ(Json::parse(*server.send("GET", "/api/selftest").body), Json::parse(R"({"running":false,"count":0,"result":null})"));

  const Reply started = server.send("POST", "/api/selftest");
  ASSERT_EQ(started.status, 200u);
  EXPECT_EQ(Json::parse(*started.body)["running"], true);
  // Index 2 is the step the gate reports just before it blocks. Once it shows, the self-test is
  // held until release is set, so the refusals below cannot race with its end.
  const Json step = server.selftest_until([](const Json& j) { return j["index"] == 2; });
  EXPECT_EQ(step["verifier"], "memory");
  EXPECT_EQ(step["name"], "Mémoire vive");
  EXPECT_EQ(step["faulty"], true);
  // The gate passes on an index, a verifier and the faulty flag but no total, so this count comes
  // from the code under test.
  EXPECT_EQ(step["count"], 7);
  EXPECT_EQ(gate.threads.load(), 2u);
  EXPECT_EQ(Json::parse(*server.send("GET", "/api/status").body)["running"], true);

  // Built with dump() so that the body can be compared as exact text, not just as equal JSON.
  const std::string busy = Json({{"error", "Une op\u00e9ration est d\u00e9j\u00e0 en cours."}}).dump();
  for (const auto& [method, target, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/api/selftest", ""},
           {"POST", "/api/check", ""},
           {"POST", "/api/run", R"({"kind":"cpu","seconds":1,"threads":1})"},
           {"POST", "/api/storage", R"({"directory":"."})"}}) {
    const Reply refused = server.send(method, target, body);
    EXPECT_EQ(refused.status, 409u) << target;
  }
  EXPECT_EQ(*server.send("POST", "/api/selftest").body, busy);

  gate.release = true;
  const Json done = server.selftest_until([](const Json& j) { return j["running"] == false; });
  ASSERT_TRUE(done["result"].is_object()) << done.dump();
  EXPECT_EQ(done["result"]["verdict"], "passed");
  EXPECT_EQ(done["result"]["verifiers"][0]["verifier"], "memory");
  // Confirms that the gate left its wait without a cancel, so the refused starts did not disturb
  // the running self-test.
  EXPECT_FALSE(gate.saw_cancel.load());
  ASSERT_NE(server.state.dashboard.selftest_result(), nullptr);
  EXPECT_EQ(server.state.dashboard.selftest_result()->verifiers.size(), 1u);
}

// Release is never set here, so the gate can leave its wait early just through the cancel flag;
// running into its time limit would leave saw_cancel false and fail the test.
TEST(SelfTestRoutes, TheStopButtonEndsARunningSelfTest) {
  GatedSelfTest gate;
  Server server(gate);
  ASSERT_EQ(server.send("POST", "/api/selftest").status, 200u);
  // Waits for the reported step so that the stop reaches a self-test already under way.
  server.selftest_until([](const Json& j) { return j["index"] == 2; });
  EXPECT_EQ(server.send("POST", "/api/stop").status, 200u);
  const Json done = server.selftest_until([](const Json& j) { return j["running"] == false; });
  EXPECT_TRUE(gate.saw_cancel.load());
  EXPECT_EQ(done["result"]["cancelled"], true);
  // The gate returns the same passed proof as in the test above, where the verdict is passed; the
  // cancelled flag alone turns it into failed.
  EXPECT_EQ(done["result"]["verdict"], "failed");
}

}  // namespace
}  // namespace zirtavo::web
