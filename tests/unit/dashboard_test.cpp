/*
 * Drives Dashboard by direct calls, without a web server, and checks its replies, often down to
 * the exact text. A call gives a Reply, or an Answer that may hold a LateReply to be asked again
 * until the machine has been read. Detections, runs and scans work on other threads, so the
 * helpers call tick() before status(), one turn of the serving loop per poll. Some tests use the
 * real engine; others replace its functions to block, fail or script the work. A promise serves as
 * a gate: a thread waiting on it stays at a known point until the test sets the value.
 */
#include "web/dashboard.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <regex>
#include <variant>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal/journal_reader.hpp"
#include "report/output_file.hpp"
#include "report/report.hpp"
#include "support/late_reply.hpp"
#include "support/scratch_folder.hpp"
#include "support/storage_tree.hpp"
#include "support/system_fakes.hpp"
#include "support/wait_until.hpp"
#include "test_platform.hpp"

namespace zirtavo::web {
namespace {

// A requested test, written out in full: inside a test body `Test` names the fixture base.
zirtavo::Test request(Kind kind, std::uint64_t seconds, std::optional<std::size_t> threads = std::nullopt) {
  // Fields that are not set here keep their defaults; a storage test has its directory filled in
  // by the caller. Without `threads` the choice of a thread count is left to the code under test.
  zirtavo::Test test;
  test.kind = kind;
  test.seconds = seconds;
  test.threads = threads;
  return test;
}


using namespace std::chrono_literals;
using testing::TempTree;
using Json = nlohmann::json;

// Fixed names let the report's host be compared as a whole. The thread counts are those the
// process really has, since the bounds on a requested thread count are checked against affinity().
// Memory sizes stay at zero and appear so in the report.
Host test_host() {
  Host host;
  host.os = "Test OS";
  host.architecture = "x86_64";
  host.machine_architecture = "x86_64";
  host.processor = "Test CPU";
  host.logical_processors = testing::affinity();
  host.available_threads = testing::affinity();
  return host;
}

// One thread, so that the request is valid on any machine and the load stays small.
zirtavo::Test cpu(std::uint64_t seconds) { return request(Kind::cpu, seconds, 1); }

// A body that is not JSON throws here, which GoogleTest reports as a failure of the calling test.
Json body_of(const Reply& reply) { return Json::parse(*reply.body); }

// The tick comes first so that work finished on another thread can be taken in before the status
// is read.
Json status_of(Dashboard& dashboard) {
  dashboard.tick();
  return body_of(dashboard.status());
}

// Polls the status as the page does, one serving-loop turn before each request, until `done`.
template <class Done>
Json poll_until(Dashboard& dashboard, Done done, std::chrono::seconds limit = 20s) {
  // Declared outside the lambda so that the last status polled is still there afterwards, both for
  // the failure message and as the return value.
  Json status;
  const bool met = testing::wait_until(
      [&] {
        status = status_of(dashboard);
        return done(status);
      },
      limit, 20ms);
  // A timeout is recorded but does not end the test: the caller gets the last status seen, and its
  // own checks then run on it.
  EXPECT_TRUE(met) << status.dump();
  return status;
}

// A status that is not running counts as finished however the run ended: passed, cancelled or with
// an error.
Json poll_until_finished(Dashboard& dashboard) {
  return poll_until(dashboard, [](const Json& status) { return !status["running"].get<bool>(); });
}

// Every object of `value` has its keys in ascending byte order.
bool keys_ascend(const nlohmann::ordered_json& value) {
  // Needs an ordered_json, which keeps the keys as they stood in the text. A plain json object
  // sorts its keys on parsing, and this check would then pass for any input.
  if (value.is_array()) return std::all_of(value.begin(), value.end(), keys_ascend);
  if (!value.is_object()) return true;
  std::string previous;
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Strictly less, so a repeated key is refused as well. For example \"check\" may come before
    // \"current\", because h is less than u. The flag is there because the first key has nothing
    // before it to compare with.
    if (!first && !(previous < it.key())) return false;
    first = false;
    previous = it.key();
    if (!keys_ascend(it.value())) return false;
  }
  return true;
}

// Compares the whole body as text, so an extra key or a space would fail, not just another
// message.
void expect_error(const Reply& reply, unsigned status, const std::string& message) {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(*reply.body, Json({{"error", message}}).dump());
}

// A run that feeds `samples` made-up samples to the observer and passes.
Engine scripted_engine(std::size_t samples) {
  // Starts from the real engine and replaces execute alone: the monitor is still opened on the
  // machine, but no test puts load on it.
  Engine engine = machine_engine();
  // `samples` is captured by value because the engine, copied into a dashboard, outlives this
  // call.
  engine.execute = [samples](const Test& test, platform::SystemSnapshot&, platform::ComponentList*,
                             const std::atomic<bool>&, std::size_t, const SampleObserver& observer,
                             const HardwareErrorObserver&) {
    for (std::size_t i = 0; i < samples; ++i) {
      Sample sample;
      sample.elapsed_ms = i;
      // The value tells which test a reading came from: sample 5 of a 2-second test reads 2005.
      // The bounded history test uses this to see that the statistics restart.
      sample.measurements.push_back(
          Reading{"cpu.load", "cpu", "Charge globale", "%", static_cast<double>(test.seconds * 1000 + i)});
      // Kept as a run keeps them: one a second.
      observer(sample, i % 1000 == 0);
    }
    ResultRow row;
    row.configuration = test;
    row.work_unit = work_unit(test.kind);
    return TestOutcome{row, {}};
  };
  return engine;
}

// The exact body, with its 13 keys in ascending order and no spaces. Tests compare it as text, so
// it also shows that a refused or stopped request left nothing behind.
constexpr const char* idle_status =
    "{\"check\":false,\"current\":null,\"error\":null,\"result\":null,\"results\":null,\"running\":false,"
    "\"samples\":[],\"seconds\":0,\"statistics\":[],\"stopping\":false,\"storage_running\":false,"
    "\"test_count\":0,\"test_index\":0}";

// A check waiting for its detection: running, with no test yet.
constexpr const char* pending_check_status =
    "{\"check\":true,\"current\":null,\"error\":null,\"result\":null,\"results\":null,\"running\":true,"
    "\"samples\":[],\"seconds\":0,\"statistics\":[],\"stopping\":false,\"storage_running\":false,"
    "\"test_count\":0,\"test_index\":0}";

TEST(Dashboard, StatusBeforeAnyRun) {
  Dashboard dashboard;
  const Reply reply = dashboard.status();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.headers.front(), (Header{"Content-Type", "application/json"}));
  EXPECT_EQ(*reply.body, idle_status);
}

// Stopping when idle must not leave `stopping` set, or the next run would appear to be ending
// before it began.
TEST(Dashboard, StopWithoutARunChangesNothing) {
  Dashboard dashboard;
  EXPECT_EQ(*dashboard.stop().body, idle_status);
  EXPECT_EQ(*dashboard.status().body, idle_status);
}

// The real machine gives an inventory; an engine whose monitor cannot be opened gives its own
// message with status 500. settle() turns an answer that comes late into the final Reply.
TEST(Dashboard, DetectTakesAFreshInventoryOrRepliesWithTheProbeMessage) {
  Dashboard real;
  const Reply fresh = testing::settle(real.detect(), real);
  ASSERT_EQ(fresh.status, 200u);
  EXPECT_GT(body_of(fresh)["total_memory_bytes"].get<std::uint64_t>(), 0u);

  Engine engine = machine_engine();
  engine.open_monitor = [] { return Result<Monitor>(fail("no /proc/stat")); };
  Dashboard broken(engine);
  expect_error(testing::settle(broken.detect(), broken), 500, "no /proc/stat");
  // The check needs a detection first, so it fails with the same message, and the status
  // afterwards shows that it did not stay pending.
  expect_error(testing::settle(broken.check(), broken), 500, "no /proc/stat");
  EXPECT_EQ(*broken.status().body, idle_status);
}

// The machine is read on a thread of its own: while a detection waits for it (a volume that
// never answers), the status is answered at once, and a check waiting for its detection
// refuses every other start.
TEST(Dashboard, DetectionAndCheckWaitForTheMachineOffTheServingThread) {
  // Shared between the test and the threads that wait on it, so it stays valid whichever of them
  // ends last.
  auto gate = std::make_shared<std::promise<void>>();
  Engine engine = machine_engine();
  // A promise hands out its future once, so a shared_future is captured, which several threads can
  // wait on and which the copyable std::function can hold. `real` is copied while the lambda is
  // being built, before the assignment replaces open_monitor; calling through the engine instead
  // would recurse.
  engine.open_monitor = [opened = gate->get_future().share(), real = engine.open_monitor] {
    opened.wait();
    return real();
  };
  Dashboard dashboard(engine);
  Answer detected = dashboard.detect();
  ASSERT_TRUE(std::holds_alternative<LateReply>(detected));
  Answer checked = dashboard.check();
  ASSERT_TRUE(std::holds_alternative<LateReply>(checked));
  // Gives the detection thread time to reach the gate, so that the empty late replies below show
  // real waiting and not a thread that has yet to start.
  std::this_thread::sleep_for(50ms);
  dashboard.tick();
  // Calling a LateReply that is not ready gives an empty result. It can be asked again later, as
  // settle() does further down.
  EXPECT_FALSE(std::get<LateReply>(detected)());
  EXPECT_FALSE(std::get<LateReply>(checked)());
  EXPECT_EQ(*dashboard.status().body, pending_check_status);
  // The pending check counts as a run although it has no test yet. Each kind of start has its own
  // message for the conflict, always with 409.
  expect_error(dashboard.run(cpu(1), test_host()), 409, "Un test est d\u00e9j\u00e0 en cours.");
  expect_error(std::get<Reply>(dashboard.check()), 409, "Une op\u00e9ration est d\u00e9j\u00e0 en cours.");
  expect_error(dashboard.scan(storage::ScanRequest{"/"}), 409, "Un diagnostic est en cours.");

  gate->set_value();
  const Reply host = testing::settle(std::move(detected), dashboard);
  ASSERT_EQ(host.status, 200u);
  EXPECT_GT(body_of(host)["total_memory_bytes"].get<std::uint64_t>(), 0u);
  const Json started = body_of(testing::settle(std::move(checked), dashboard));
  EXPECT_EQ(started["check"], true);
  EXPECT_EQ(started["running"], true);
  // Stopped during its first test, the check keeps one row, for that test; the tests after it
  // leave none.
  dashboard.stop();
  EXPECT_EQ(poll_until_finished(dashboard)["results"].size(), 1u);
}

// A check waiting for a detection that blocks: stop cancels it (its request is answered with the
// status, it never starts) and a new check is accepted at once.
TEST(Dashboard, APendingCheckIsStoppedAndTheNextIsAcceptedAtOnce) {
  // The gate stays closed across the first check, its stop and the second check, so all of that
  // happens while the detection is blocked.
  auto gate = std::make_shared<std::promise<void>>();
  auto detections = std::make_shared<std::atomic<int>>(0);
  // With scripted tests the second check can run to its end quickly, whatever the machine.
  Engine engine = scripted_engine(1);
  engine.open_monitor = [opened = gate->get_future().share(), detections, real = engine.open_monitor] {
    detections->fetch_add(1);
    opened.wait();
    return real();
  };
  Dashboard dashboard(engine);
  Answer first = dashboard.check();
  ASSERT_TRUE(std::holds_alternative<LateReply>(first));
  dashboard.tick();
  EXPECT_EQ(*dashboard.status().body, pending_check_status);

  // The idle status comes back at once, with no `stopping` phase: there is no test thread to wait
  // for, just a check that has not begun.
  EXPECT_EQ(*dashboard.stop().body, idle_status);
  // No tick comes in between: stop itself has settled the first request's answer.
  const auto answered = std::get<LateReply>(first)();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200u);
  EXPECT_EQ(*answered->body, idle_status);
  EXPECT_EQ(*dashboard.status().body, idle_status);

  // Accepted while the first detection is still blocked, so a cancelled check must not hold the
  // engine until its detection ends.
  Answer second = dashboard.check();
  ASSERT_TRUE(std::holds_alternative<LateReply>(second));
  gate->set_value();
  const Json started = body_of(testing::settle(std::move(second), dashboard));
  EXPECT_EQ(started["running"], true);
  // Only the second check ran: one finished run, one report.
  const Json finished = poll_until_finished(dashboard);
  EXPECT_EQ(finished["check"], true);
  // One row for each test of the list, so the second check was not cut short by the stop meant for
  // the first.
  EXPECT_EQ(finished["results"].size(), finished["test_count"].get<std::size_t>());
  // The monitor is opened on threads of their own: counted once every one of them has ended,
  // they are the checks' detections (the second may share the first's, still pending) and the
  // run's own opening; a run started by the stopped check would be one more.
  ASSERT_TRUE(dashboard.finish(std::chrono::steady_clock::now() + 5s));
  // The lower bound is one detection shared by both checks plus the run's opening, 1 + 1 = 2. The
  // upper bound is a detection for each check, 2 + 1 = 3.
  EXPECT_GE(detections->load(), 2);
  EXPECT_LE(detections->load(), 3);
}

// A detection that never ends does not keep the check pending for good: after the deadline the
// check ends with a message and the engine is free again.
TEST(Dashboard, ADetectionPastItsDeadlineEndsTheCheck) {
  auto gate = std::make_shared<std::promise<void>>();
  Engine engine = machine_engine();
  // Shortened so that the test waits a fraction of a second for the deadline to pass.
  engine.detection_deadline = 200ms;
  engine.open_monitor = [opened = gate->get_future().share(), real = engine.open_monitor] {
    opened.wait();
    return real();
  };
  Dashboard dashboard(engine);
  Answer checked = dashboard.check();
  ASSERT_TRUE(std::holds_alternative<LateReply>(checked));
  const auto began = std::chrono::steady_clock::now();
  const Reply ended = testing::settle(std::move(checked), dashboard);
  // The clock is read after check() has returned, when the deadline is already running, so
  // slightly less than 200 ms may be measured. The 50 ms of margin covers this.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 150ms);
  expect_error(ended, 500, std::string(detection_timeout_message));
  EXPECT_EQ(*dashboard.status().body, idle_status);
  // A late answer and not a 409 shows that the expired check released the engine, although the old
  // detection is still blocked.
  EXPECT_TRUE(std::holds_alternative<LateReply>(dashboard.check()));
  dashboard.stop();
  // Lets the blocked detection threads go on and end; none of them can finish before this.
  gate->set_value();
}

// The end of the program joins a test that stops when told, and says when one does not.
TEST(Dashboard, FinishJoinsWhatStopsAndReportsWhatDoesNot) {
  // Runs until told to stop, whatever its duration: the 600 seconds asked below are not waited
  // for, so the run ends through the cancel flag alone.
  Engine slow = machine_engine();
  slow.execute = [](const zirtavo::Test& test, platform::SystemSnapshot&, platform::ComponentList*,
                    const std::atomic<bool>& cancel, std::size_t, const SampleObserver&, const HardwareErrorObserver&) {
    while (!cancel.load()) std::this_thread::sleep_for(1ms);
    ResultRow row;
    row.configuration = test;
    return TestOutcome{row, {}};
  };
  Dashboard stops(slow);
  ASSERT_EQ(stops.run(cpu(600), test_host()).status, 200u);
  // finish() both cancels and joins. A test that polls the flag every millisecond ends far ahead
  // of the 5-second deadline.
  EXPECT_TRUE(stops.finish(std::chrono::steady_clock::now() + 5s));
  EXPECT_FALSE(stops.running());

  auto gate = std::make_shared<std::promise<void>>();
  // Ignores the cancel flag, as a call blocked in the system would, and ends when the gate opens.
  Engine stuck = machine_engine();
  stuck.execute = [opened = gate->get_future().share()](const zirtavo::Test& test, platform::SystemSnapshot&,
                                                         platform::ComponentList*, const std::atomic<bool>&,
                                                         std::size_t, const SampleObserver&,
                                                         const HardwareErrorObserver&) {
    opened.wait();
    ResultRow row;
    row.configuration = test;
    return TestOutcome{row, {}};
  };
  Dashboard held(stuck);
  ASSERT_EQ(held.run(cpu(600), test_host()).status, 200u);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(held.finish(began + 300ms));
  // The bound is far above the 300 ms deadline, to leave room for a loaded machine, and still
  // shows that finish() did not wait for the stuck test.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_TRUE(held.running());
  gate->set_value();
  // A finish() that gave up can be called again: the thread was kept and is joined once the gate
  // lets it end.
  EXPECT_TRUE(held.finish(std::chrono::steady_clock::now() + 5s));
}

// Requests that come while a detection runs share it; one that comes after it ended starts
// a fresh one.
TEST(Dashboard, DetectionsRunningAtOnceAreOne) {
  // Both requests are made before the gate opens, so the first detection cannot have ended when
  // the second request arrives. Without the gate a fast machine could need two.
  auto gate = std::make_shared<std::promise<void>>();
  auto opened_count = std::make_shared<std::atomic<int>>(0);
  Engine engine = machine_engine();
  engine.open_monitor = [opened = gate->get_future().share(), opened_count, real = engine.open_monitor] {
    opened_count->fetch_add(1);
    opened.wait();
    return real();
  };
  Dashboard dashboard(engine);
  Answer first = dashboard.detect();
  Answer second = dashboard.detect();
  gate->set_value();
  EXPECT_EQ(testing::settle(std::move(first), dashboard).status, 200u);
  EXPECT_EQ(testing::settle(std::move(second), dashboard).status, 200u);
  // Two requests were answered from a single opening of the monitor.
  EXPECT_EQ(opened_count->load(), 1);
  EXPECT_EQ(testing::settle(dashboard.detect(), dashboard).status, 200u);
  // The earlier inventory is not reused after its detection ended: the third request makes the
  // count 2.
  EXPECT_EQ(opened_count->load(), 2);
}

// A test stuck in the system does not hold up the end of the dashboard (nor quitting): it is
// told to stop, waited for a moment and left behind.
TEST(Dashboard, TheEndLeavesATestThatDoesNotStop) {
  // The thread outlives the dashboard here, so both promises are held by shared pointers: `ended`
  // is also captured by the function that the thread runs.
  auto gate = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  Engine engine = machine_engine();
  engine.execute = [opened = gate->get_future().share(), ended](const zirtavo::Test& test, platform::SystemSnapshot&,
                                                                  platform::ComponentList*, const std::atomic<bool>&,
                                                                  std::size_t, const SampleObserver&,
                                                                  const HardwareErrorObserver&) {
    opened.wait();
    ended->set_value();
    ResultRow row;
    row.configuration = test;
    return TestOutcome{row, {}};
  };
  auto dashboard = std::make_unique<Dashboard>(engine);
  ASSERT_EQ(dashboard->run(cpu(1), test_host()).status, 200u);
  const auto began = std::chrono::steady_clock::now();
  // Destroys the dashboard while its test is still blocked at the gate. The destructor may wait a
  // moment but has to return without the thread.
  dashboard.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  // Let go, the thread ends on what it owns.
  gate->set_value();
  // The signal is sent from inside execute, after the dashboard is gone, and shows that the thread
  // was still alive and able to go on.
  EXPECT_EQ(ended->get_future().wait_for(5s), std::future_status::ready);
}

// Follows a real one-second run through its three views: the reply to the start, the status while
// samples arrive, and the final status.
TEST(Dashboard, ARunIsFollowedToItsEndAndKeepsItsLastTestInView) {
  Dashboard dashboard;
  const Json started = body_of(dashboard.run(cpu(1), test_host()));
  EXPECT_EQ(started["running"], true);
  EXPECT_EQ(started["test_count"], 1);
  EXPECT_EQ(started["check"], false);
  EXPECT_TRUE(started["results"].is_null());
  EXPECT_TRUE(started["result"].is_null());

  // Waits for the first sample, as the fields of the current test are read from the same status.
  const Json during = poll_until(dashboard, [](const Json& s) { return !s["samples"].empty(); });
  EXPECT_EQ(during["running"], true);
  EXPECT_EQ(during["current"], "cpu");
  EXPECT_EQ(during["test_index"], 1);
  EXPECT_EQ(during["seconds"], 1);
  EXPECT_TRUE(during["results"].is_null());

  const Reply live = dashboard.status();
  // Parsed from the raw text into ordered_json: the Json values used elsewhere would already have
  // sorted the keys.
  EXPECT_TRUE(keys_ascend(nlohmann::ordered_json::parse(*live.body))) << *live.body;

  const Json done = poll_until_finished(dashboard);
  EXPECT_TRUE(keys_ascend(nlohmann::ordered_json::parse(*dashboard.status().body)));
  EXPECT_EQ(Json::parse(*dashboard.status().body).size(), 13u);
  EXPECT_EQ(done["stopping"], false);
  EXPECT_TRUE(done["error"].is_null());
  // `results` has a short row for each test, while `result` describes one test in detail.
  EXPECT_EQ(done["results"], Json::parse(R"([{"detail":null,"kind":"cpu","status":"passed"}])"));
  const Json& result = done["result"];
  EXPECT_EQ(result["kind"], "cpu");
  EXPECT_EQ(result["status"], "passed");
  EXPECT_EQ(result["work_unit"], "verified_batches");
  EXPECT_GT(result["verified_work"].get<std::uint64_t>(), 0u);
  // The elapsed time must cover the full second requested; it may be longer, so there is no upper
  // bound.
  EXPECT_GE(result["elapsed_ms"].get<std::uint64_t>(), 1000u);
  EXPECT_GT(result["work_per_second"].get<double>(), 0.0);
  // The last test stays in view until the next start.
  EXPECT_EQ(done["current"], "cpu");
  EXPECT_EQ(done["test_index"], 1);
  EXPECT_EQ(done["seconds"], 1);
  EXPECT_FALSE(done["samples"].empty());
  bool has_load = false;
  // Looks through all the entries, because which readings the machine offers, and in what order,
  // varies.
  for (const auto& entry : done["statistics"]) has_load = has_load || entry["id"] == "cpu.load";
  EXPECT_TRUE(has_load) << done["statistics"].dump();
}

TEST(Dashboard, ASecondRunWhileOneIsActiveIsRefused) {
  Dashboard dashboard;
  ASSERT_EQ(dashboard.run(cpu(1), test_host()).status, 200u);
  expect_error(dashboard.run(cpu(1), test_host()), 409, "Un test est d\u00e9j\u00e0 en cours.");
  // Goes through settle() because check() returns an Answer, even when it is refused.
  expect_error(testing::settle(dashboard.check(), dashboard), 409, "Une op\u00e9ration est d\u00e9j\u00e0 en cours.");
  poll_until_finished(dashboard);
  // Once the thread has been joined a new run is accepted.
  EXPECT_EQ(body_of(dashboard.run(cpu(1), test_host()))["running"], true);
}

// Each request here is refused with 400 and must leave the dashboard idle, which the last line
// confirms once for all of them.
TEST(Dashboard, RunRequestsAreCheckedBeforeAnythingStarts) {
  Dashboard dashboard;
  expect_error(dashboard.run(std::nullopt, test_host()), 400, "Param\u00e8tres de test invalides.");
  zirtavo::Test share = request(Kind::storage, 1);
  // After C++ unescaping this is two backslashes, the server, one backslash and the share: a
  // network path, while a local folder is required.
  share.directory = "\\\\server\\share";
  expect_error(dashboard.run(share, test_host()), 400,
               "Utilise un chemin de dossier Windows local, sans nom de p\u00e9riph\u00e9rique.");
  zirtavo::Test empty = request(Kind::storage, 1);
  empty.directory = "";
  expect_error(dashboard.run(empty, test_host()), 400, "Chemin vide.");
  // Zero is just below the accepted range of 1 to 86400 seconds.
  expect_error(dashboard.run(request(Kind::cpu, 0), test_host()), 400, "Test duration must be between 1 and 86400 seconds");
  // One thread more than the process may use, so the bound is met exactly on whatever machine runs
  // the test.
  expect_error(dashboard.run(request(Kind::cpu, 1, testing::affinity() + 1), test_host()), 400,
               "CPU threads must be between 1 and " + std::to_string(testing::affinity()));
  EXPECT_EQ(*dashboard.status().body, idle_status);
}

// The start time goes into the report, so a run whose clock cannot be read is refused with 500
// before any thread exists.
TEST(Dashboard, AClockFailureRefusesTheStart) {
  Engine engine = machine_engine();
  engine.clock = [] { return Result<std::uint64_t>(fail("clock before 1970")); };
  Dashboard dashboard(engine);
  expect_error(dashboard.run(cpu(1), test_host()), 500, "clock before 1970");
  EXPECT_FALSE(dashboard.running());
}

TEST(Dashboard, StoppingARunEndsItCancelled) {
  Dashboard dashboard;
  ASSERT_EQ(dashboard.run(cpu(30), test_host()).status, 200u);
  // stop() does not wait for the test: its reply still says running, with `stopping` set, and the
  // end is seen by polling.
  const Json stopping = body_of(dashboard.stop());
  EXPECT_EQ(stopping["stopping"], true);
  EXPECT_EQ(stopping["running"], true);
  const Json done = poll_until_finished(dashboard);
  EXPECT_EQ(done["stopping"], false);
  // A stop asked by the user is a status of the test and not an error, so the detail is null.
  EXPECT_EQ(done["results"], Json::parse(R"([{"detail":null,"kind":"cpu","status":"cancelled"}])"));
}

TEST(Dashboard, AStoppedListKeepsTheRowsUpToTheStoppedTest) {
  Dashboard dashboard;
  // start() gives back a refusal or nothing, hence ASSERT_FALSE for a start that went well. Its
  // last argument marks the list as a check, which the status shows as `check`.
  ASSERT_FALSE(dashboard.start({cpu(1), cpu(30), cpu(1)}, test_host(), true));
  // test_index counts from 1, so this waits for the 30-second test, long enough to be stopped
  // while it runs.
  const Json second = poll_until(dashboard, [](const Json& s) { return s["test_index"] == 2; });
  EXPECT_EQ(second["check"], true);
  EXPECT_EQ(second["test_count"], 3);
  dashboard.stop();
  const Json done = poll_until_finished(dashboard);
  // Two rows for a list of three: the test that had not begun gets no row, not even a cancelled
  // one.
  EXPECT_EQ(done["results"], Json::parse(R"([{"detail":null,"kind":"cpu","status":"passed"},
                                             {"detail":null,"kind":"cpu","status":"cancelled"}])"));
  EXPECT_EQ(done["test_index"], 2);
}

TEST(Dashboard, AStoppedAutomaticCheckEndsWithTheStoppedTest) {
  Dashboard dashboard;
  const Json started = body_of(testing::settle(dashboard.check(), dashboard));
  EXPECT_EQ(started["check"], true);
  // The number of tests in a check depends on what the machine has, so just a minimum is expected.
  EXPECT_GE(started["test_count"].get<int>(), 3);
  dashboard.stop();
  const Json done = poll_until_finished(dashboard);
  ASSERT_EQ(done["results"].size(), 1u) << done.dump();
  EXPECT_EQ(done["results"][0]["kind"], "cpu");
  EXPECT_EQ(done["results"][0]["status"], "cancelled");
}

TEST(Dashboard, AnUnavailableTestDoesNotEndTheList) {
  TempTree tree;
  zirtavo::Test storage = request(Kind::storage, 1);
  // A path inside the temporary tree that was never created, so the storage test cannot run but
  // its request is still accepted.
  storage.directory = tree.path("missing");
  Dashboard dashboard;
  ASSERT_FALSE(dashboard.start({cpu(1), storage, cpu(1)}, test_host(), true));
  const Json done = poll_until_finished(dashboard);
  // A stopped test ends the list, an unavailable one does not: the third test still runs and has
  // its row.
  ASSERT_EQ(done["results"].size(), 3u) << done.dump();
  EXPECT_EQ(done["results"][0]["status"], "passed");
  EXPECT_EQ(done["results"][1]["status"], "unavailable");
  EXPECT_EQ(done["results"][2]["status"], "passed");
  // The first test, not the last, is described in detail.
  EXPECT_EQ(done["result"]["kind"], "cpu");
  EXPECT_EQ(done["test_index"], 3);
}

TEST(Dashboard, TheHistoryIsBoundedAndRestartsWithEachTest) {
  // Ten samples more than the 120 that are kept, so the oldest, 0 to 9, are dropped and the first
  // one left has elapsed_ms 10.
  Dashboard dashboard(scripted_engine(130));
  ASSERT_FALSE(dashboard.start({request(Kind::cpu, 1), request(Kind::cpu, 2)}, test_host(), false));
  const Json done = poll_until_finished(dashboard);
  ASSERT_EQ(done["samples"].size(), 120u);
  EXPECT_EQ(done["samples"][0]["elapsed_ms"], 10);
  // Only the second test's readings (2000 to 2129) are in the statistics.
  ASSERT_EQ(done["statistics"].size(), 1u);
  // The second test lasts 2 seconds, so its values go from 2 * 1000 + 0 to 2 * 1000 + 129. A
  // minimum of 2000 also shows that the statistics cover the ten samples dropped from the history;
  // values from the first test would bring it down to 1000.
  EXPECT_EQ(done["statistics"][0]["minimum"], 2000.0);
  EXPECT_EQ(done["statistics"][0]["maximum"], 2129.0);
}

TEST(Dashboard, AFailedProbeInTheRunIsTheStatusError) {
  Engine engine = machine_engine();
  // The host is given to run() directly, so the failing monitor is first met on the run's own
  // thread, after the start was accepted.
  engine.open_monitor = [] { return Result<Monitor>(fail("cannot read /proc/stat")); };
  Dashboard dashboard(engine);
  ASSERT_EQ(dashboard.run(cpu(1), test_host()).status, 200u);
  const Json done = poll_until_finished(dashboard);
  // The start has already been answered with 200, so the status is where the failure can be told.
  // There is then no result and no report to download.
  EXPECT_EQ(done["error"], "cannot read /proc/stat");
  EXPECT_TRUE(done["results"].is_null());
  expect_error(dashboard.download(DownloadFormat::json), 404, "Aucun rapport disponible.");
}

TEST(Dashboard, ACrashedRunIsReportedAndTheEngineKeepsServing) {
  Engine engine = scripted_engine(1);
  // Held by a shared pointer so that copies of the engine's function count together.
  auto calls = std::make_shared<std::atomic<int>>(0);
  const auto passing = engine.execute;
  engine.execute = [calls, passing](const zirtavo::Test& test, platform::SystemSnapshot& snapshot,
                                    platform::ComponentList* components, const std::atomic<bool>& cancel,
                                    std::size_t threads, const SampleObserver& observer,
                                    const HardwareErrorObserver& errors_observer) {
    // fetch_add returns the count before the call, so the second call throws. The first test of
    // the list passes, the second crashes, and the later run, being the third call, passes again.
    if (calls->fetch_add(1) == 1) throw std::runtime_error("worker exploded");
    return passing(test, snapshot, components, cancel, threads, observer, errors_observer);
  };
  Dashboard dashboard(engine);
  ASSERT_FALSE(dashboard.start({cpu(1), cpu(1)}, test_host(), false));
  const Json crashed = poll_until_finished(dashboard);
  EXPECT_EQ(crashed["error"], engine_crashed_message);
  // The first test had passed, but a run that crashes gives no rows at all.
  EXPECT_TRUE(crashed["results"].is_null());

  // A new start discards the error.
  const Json again = body_of(dashboard.run(cpu(1), test_host()));
  EXPECT_TRUE(again["error"].is_null());
  const Json done = poll_until_finished(dashboard);
  EXPECT_EQ(done["results"][0]["status"], "passed");
}

TEST(Dashboard, DownloadsServeTheFinishedReportOnly) {
  Dashboard dashboard;
  expect_error(dashboard.download(DownloadFormat::json), 404, "Aucun rapport disponible.");
  expect_error(dashboard.download(DownloadFormat::csv), 404, "Aucun rapport disponible.");
  ASSERT_EQ(dashboard.run(cpu(1), test_host()).status, 200u);
  // The run has begun but has no report yet, so the download is refused in the same way as before
  // any run.
  expect_error(dashboard.download(DownloadFormat::csv), 404, "Aucun rapport disponible.");
  const Json done = poll_until_finished(dashboard);

  const Reply json_file = dashboard.download(DownloadFormat::json);
  ASSERT_EQ(json_file.status, 200u);
  // The shared response headers come first and in order, seven of them; the download adds its file
  // name as the eighth.
  const std::vector<Header> json_headers = response("application/json", "").headers;
  ASSERT_EQ(json_file.headers.size(), 8u);
  EXPECT_TRUE(std::equal(json_headers.begin(), json_headers.end(), json_file.headers.begin()));
  EXPECT_EQ(json_file.headers[7], (Header{"Content-Disposition", "attachment; filename=\"zirtavo-check.json\""}));
  ASSERT_FALSE(json_file.body->empty());
  // The document ends at its closing brace, with no line break after it.
  EXPECT_EQ(json_file.body->back(), '}');
  // Indented by two spaces, laid out as another JSON library lays out the same document. Numbers
  // are left out of the comparison: that library does not always print a measured value in its
  // shortest form, as the report does.
  const auto report = nlohmann::ordered_json::parse(*json_file.body);
  const auto without_numbers = [](const std::string& text) {
    // Also replaces digits inside strings, such as those of x86_64. Both texts go through the same
    // replacement, so the comparison still covers keys, order and indentation.
    static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    return std::regex_replace(text, number, "0");
  };
  EXPECT_EQ(without_numbers(*json_file.body), without_numbers(report.dump(2)));
  // rfind with position 0 can match at the start alone, so this tests a prefix: the two version
  // fields open the report, before all others.
  EXPECT_EQ(json_file.body->rfind("{\n  \"schema_version\": 1,\n  \"tool_version\": \"0.6.2\",\n  \"", 0), 0u);
  EXPECT_EQ(report["schema_version"], 1);
  EXPECT_EQ(report["tool_version"], "0.6.2");
  const auto threads = testing::affinity();
  // An ordered_json, so the order of the host's keys is compared along with their values. Fields
  // that test_host() leaves unset are expected as null, zero or an empty list.
  const nlohmann::ordered_json host = {
      {"os", "Test OS"},
      {"architecture", "x86_64"},
      {"machine", nullptr},
      {"machine_architecture", "x86_64"},
      {"physical_cores", nullptr},
      {"volumes", nlohmann::ordered_json::array()},
      {"graphics_adapters", nlohmann::ordered_json::array()},
      {"processor", "Test CPU"},
      {"logical_processors", threads},
      {"available_threads", threads},
      {"total_memory_bytes", 0},
      {"available_memory_bytes", 0},
      {"test_memory_budget_bytes", 0},
      {"sensors", nlohmann::ordered_json::array()},
  };
  EXPECT_EQ(report["host"], host);
  ASSERT_EQ(report["results"].size(), 1u);
  // The status and the report must describe the same run with the same figures.
  EXPECT_EQ(report["results"][0]["verified_work"], done["result"]["verified_work"]);
  EXPECT_EQ(report["results"][0]["elapsed_ms"], done["result"]["elapsed_ms"]);
  const auto now = unix_time();
  ASSERT_TRUE(now);
  // The start must lie in the last 60 seconds. The 60 is added on the left instead of being
  // subtracted from the unsigned time.
  EXPECT_LE(report["started_at_unix_s"].get<std::uint64_t>(), *now);
  EXPECT_GE(report["started_at_unix_s"].get<std::uint64_t>() + 60, *now);

  const Reply csv_file = dashboard.download(DownloadFormat::csv);
  ASSERT_EQ(csv_file.status, 200u);
  ASSERT_EQ(csv_file.headers.size(), 8u);
  EXPECT_EQ(csv_file.headers[0], (Header{"Content-Type", "text/csv; charset=utf-8"}));
  EXPECT_EQ(csv_file.headers[7], (Header{"Content-Disposition", "attachment; filename=\"zirtavo-check.csv\""}));
  // One header line, then one line of eight fields per sample of the report.
  std::istringstream lines(*csv_file.body);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line,
            "test_index,kind,elapsed_ms,cpu_percent,available_memory_bytes,cpu_temperature_c,verified_work,work_unit");
  std::size_t rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    // Seven commas separate eight fields; a missing reading still has to leave its comma.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 7) << line;
    // The index counts from 0 in this file, while test_index in the status counts from 1.
    EXPECT_EQ(line.rfind("0,cpu,", 0), 0u) << line;
  }
  EXPECT_EQ(rows, report["results"][0]["samples"].size());
  // Without this, an empty report and an empty table would agree and the test would pass without
  // checking a row.
  EXPECT_GT(rows, 0u);

  // A new run drops the previous report.
  ASSERT_EQ(dashboard.run(cpu(1), test_host()).status, 200u);
  // The old report is gone as soon as the new run is accepted, so a download cannot return figures
  // from the earlier run.
  expect_error(dashboard.download(DownloadFormat::csv), 404, "Aucun rapport disponible.");
  expect_error(dashboard.download(DownloadFormat::json), 404, "Aucun rapport disponible.");
  EXPECT_TRUE(status_of(dashboard)["results"].is_null());
}

TEST(Dashboard, RunsAndScansNeverOverlap) {
  TempTree tree;
  Engine engine = machine_engine();
  // Holds the scan open until it is cancelled, so the refusals below do not depend on how fast the
  // folder is read. The real listing is then called with the flag already set and gives the
  // cancelled outcome.
  engine.lister = [](const std::filesystem::path& path, const std::atomic<bool>& cancel) {
    while (!cancel.load()) std::this_thread::sleep_for(1ms);
    return storage::list(path, cancel);
  };
  Dashboard dashboard(engine);
  const Json scanning = body_of(dashboard.scan(storage::ScanRequest{tree.root()}));
  EXPECT_EQ(scanning, Json({{"running", true}}));
  EXPECT_EQ(status_of(dashboard)["storage_running"], true);
  expect_error(dashboard.run(cpu(1), test_host()), 409, "Une analyse du stockage est en cours.");
  expect_error(testing::settle(dashboard.check(), dashboard), 409, "Une op\u00e9ration est d\u00e9j\u00e0 en cours.");
  expect_error(dashboard.scan(storage::ScanRequest{tree.root()}), 409,
               "Une analyse du stockage est d\u00e9j\u00e0 en cours.");

  // As with a run, the reply to the stop still says running: the scan ends on its own thread and
  // is seen to end by polling.
  EXPECT_EQ(body_of(dashboard.stop_scan())["running"], true);
  testing::wait_until([&] { return status_of(dashboard)["storage_running"] != true; }, 10s, 10ms);
  // A cancelled scan is told as an error, with the folder's path in front of the message.
  EXPECT_EQ(body_of(dashboard.scan_state()), Json({{"running", false}, {"error", tree.root() + ": Analyse annul\u00e9e."}}));

  ASSERT_EQ(dashboard.run(cpu(1), test_host()).status, 200u);
  expect_error(dashboard.scan(storage::ScanRequest{tree.root()}), 409, "Un diagnostic est en cours.");
  // During a run even a malformed scan request gets the conflict first.
  expect_error(dashboard.scan(std::nullopt), 409, "Un diagnostic est en cours.");
  poll_until_finished(dashboard);
}

// The same rules on paths as for a storage test apply here, and with the same messages. Nothing
// may have started afterwards.
TEST(Dashboard, ScanRequestsAreCheckedBeforeAScanStarts) {
  Dashboard dashboard;
  expect_error(dashboard.scan(std::nullopt), 400, "Dossier \u00e0 analyser invalide.");
  expect_error(dashboard.scan(storage::ScanRequest{""}), 400, "Chemin vide.");
  expect_error(dashboard.scan(storage::ScanRequest{"\\\\.\\PhysicalDrive0"}), 400,
               "Utilise un chemin de dossier Windows local, sans nom de p\u00e9riph\u00e9rique.");
  // Before any scan the state has no `error` key, unlike the state after a scan that failed.
  EXPECT_EQ(*dashboard.scan_state().body, "{\"running\":false}");
}

TEST(Dashboard, ScanOutcomesComeBackThroughTheServingLoop) {
  TempTree tree;
  // A file where a folder is expected: the path is well formed, so the scan starts with 200 and
  // fails once it tries to list it.
  tree.file("file", 1);
  Dashboard dashboard;
  ASSERT_EQ(dashboard.scan(storage::ScanRequest{tree.path("file")}).status, 200u);
  Json state;
  testing::wait_until(
      [&] {
        // The outcome is handed over by a turn of the serving loop, so the loop must tick as well
        // as read the state.
        dashboard.tick();
        state = body_of(dashboard.scan_state());
        return state["running"] != true;
      },
      10s, 10ms);
  // The text for the error comes from the platform's test support, since each system words it
  // differently.
  EXPECT_EQ(state, Json({{"running", false},
                         {"error", tree.path("file") + ": " +
                                       testing::test_platform::error_text(std::errc::not_a_directory)}}));
}

TEST(Dashboard, DroppingTheDashboardStopsAndWaitsForTheRun) {
  const auto begin = std::chrono::steady_clock::now();
  {
    Dashboard dashboard;
    ASSERT_EQ(dashboard.run(cpu(60), test_host()).status, 200u);
    // Waiting for a sample makes sure that the test is really under way when the dashboard is
    // destroyed at the end of the block.
    poll_until(dashboard, [](const Json& s) { return !s["samples"].empty(); });
  }
  // The run thread was joined inside the destructor, well before its 60 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
}

// With a journal folder, each run writes its journal there, named after its start, to the last line.
TEST(Dashboard, ARunWritesItsJournalIntoTheJournalFolder) {
  // Declared outside the block below, so the folder is removed after the dashboard that writes
  // into it is gone.
  const testing::Scratch scratch("zirtavo-dashboard-journal-");
  const std::filesystem::path& folder = scratch.path;
  {
    Engine engine = scripted_engine(3);
    engine.journal_folder = folder;
    Dashboard dashboard(engine);
    ASSERT_EQ(dashboard.run(cpu(2), test_host()).status, 200u);
    poll_until_finished(dashboard);
  }
  std::vector<std::filesystem::path> journals;
  // Listed once the dashboard has been destroyed, so no run can still add to the folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) journals.push_back(entry.path());
  ASSERT_EQ(journals.size(), 1u);
  const std::string name = journals[0].filename().string();
  // \"zirtavo-check-\" has 14 characters and \".jsonl\" 6, which leaves 35 - 20 = 15 for the start
  // time.
  EXPECT_TRUE(name.starts_with("zirtavo-check-") && name.ends_with(".jsonl") && name.size() == 35u) << name;
  auto read = read_run_file(journals[0]);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->command, RunCommand::dashboard_run);
  // Not abrupt means that the journal was closed by a finished run and not cut off part-way.
  EXPECT_FALSE(read->abrupt.has_value());
  ASSERT_EQ(read->report.results.size(), 1u);
  // Every sample is in the journal; the report keeps one a second, as a run's report does.
  EXPECT_EQ(read->report.results[0].samples.size(), 1u);
  std::size_t samples = 0;
  {
    // Closed before the folder is removed: Windows removes no file that is still open.
    std::ifstream text(journals[0]);
    // Counts the sample lines in the raw text, as the reader's report has already left out those
    // that were not kept.
    for (std::string line; std::getline(text, line);) samples += line.starts_with("{\"type\":\"sample\"") ? 1 : 0;
  }
  // All three samples passed to the observer were written, kept or not.
  EXPECT_EQ(samples, 3u);
}

}  // namespace
}  // namespace zirtavo::web
