// The program on a machine with a network share whose server has gone: a FUSE file system,
// typed as an SSHFS share, mounted from a /dev/fuse descriptor whose requests nobody ever
// reads. Every query that reaches it (statfs, stat of its root) waits in the kernel until the
// connection is aborted. The mount lives in a private mount namespace of the test's own thread,
// which the program under test inherits; closing the descriptor at the end aborts it. And on a
// share that answers, slowly: the same mount served by a file system of the test that holds
// every write for a while.

#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/detached_call.hpp"
#include "http_client.hpp"
#include "run_binary.hpp"
#include "support/dashboard_process.hpp"
#include "support/fuse_mount.hpp"
#include "support/slow_file_system.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// `over`, or a fresh folder "share" in `scratch` when it is empty.
std::filesystem::path mount_point(const ScratchDirectory& scratch, const std::filesystem::path& over) {
  if (!over.empty()) return over;
  std::filesystem::create_directory(scratch.path() / "share");
  return scratch.path() / "share";
}

// A share whose server never answers, typed as an SSHFS share, mounted at <scratch>/share, or
// over an existing folder `over` (in the private mount namespace only).
class DeadShare {
 public:
  explicit DeadShare(const std::filesystem::path& over = {}) : mount_(mount_point(scratch_, over), "fuse.sshfs") {}

  // Why the share could not be made; nothing once it is mounted.
  std::optional<std::string> unavailable() const { return mount_.unavailable(); }

  // The folder that holds the mount point.
  const std::filesystem::path& folder() const { return scratch_.path(); }
  const std::filesystem::path& point() const { return mount_.point(); }

 private:
  ScratchDirectory scratch_;
  FuseMount mount_;
};

// The mount really does not answer: statvfs on it is still waiting after half a second (its
// thread is left to the abort at the end).
void expect_unanswered(const DeadShare& share) {
  auto call = DetachedCall<int>::start([point = share.point().string()] {
    struct statvfs figures {};
    return statvfs(point.c_str(), &figures);
  });
  ASSERT_TRUE(call.has_value());
  EXPECT_FALSE(call->take_by(std::chrono::steady_clock::now() + 500ms).has_value());
}

// Runs the binary; a run that has not ended after `limit` is killed, which its status shows.
Outcome run_within(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  RunOptions options;
  options.while_running = [limit](pid_t pid) {
    if (!ends_within(pid, limit)) kill(pid, SIGKILL);
  };
  return run_binary(arguments, options);
}

std::optional<HttpReply> call_for(const Dashboard& dashboard, const std::string& method, const std::string& target,
                                  const std::string& body = {}, std::chrono::milliseconds timeout = 5s) {
  return call_within(dashboard, method, target, body, timeout);
}

TEST(DeadShare, InfoEndsAndLeavesTheShareOut) {
  SKIP_UNDER_WINE("a FUSE mount is a Linux file system");
  DeadShare share;
  if (const auto why = share.unavailable()) GTEST_SKIP() << *why;
  expect_unanswered(share);

  const auto began = std::chrono::steady_clock::now();
  const Outcome outcome = run_within({"info"}, 20s);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Json host = Json::parse(outcome.out);
  ASSERT_TRUE(host.contains("volumes"));
  EXPECT_FALSE(host["volumes"].empty());
  for (const auto& volume : host["volumes"]) EXPECT_NE(volume["mount"], share.point().string());
  // Loose: the share's query is given about two seconds, not forever.
  EXPECT_LT(took, 15s);
}

TEST(DeadShare, TheDashboardStartsAnswersStopsItsScanAndQuits) {
  SKIP_UNDER_WINE("a FUSE mount is a Linux file system");
  DeadShare share;
  if (const auto why = share.unavailable()) GTEST_SKIP() << *why;

  std::optional<std::chrono::steady_clock::time_point> quit_at;
  const auto began = std::chrono::steady_clock::now();
  const Outcome outcome = with_dashboard({"ui", "--no-open", "--port", "0"}, [&](Dashboard& server) {
    // A detection waits for the share's query; the status is answered meanwhile.
    HttpClient detection(server.port);
    detection.send(server.request("GET", "/api/detect"));
    const auto status = call_for(server, "GET", "/api/status", {}, 1500ms);
    ASSERT_TRUE(status) << "no status while the detection runs";
    EXPECT_EQ(status->status, 200u);
    EXPECT_FALSE(detection.receive(10ms).has_value()) << "the detection did not wait for the share";
    const auto detected = detection.receive(15s);
    ASSERT_TRUE(detected) << "the detection never ended";
    ASSERT_EQ(detected->status, 200u);
    const Json host = Json::parse(detected->body);
    for (const auto& volume : host["volumes"]) {
      EXPECT_NE(volume["mount"], share.point().string());
    }

    // A scan of the folder that holds the mount point gets stuck on it, and is stopped anyway.
    const std::string folder = Json(share.folder().string()).dump();
    const auto scanning = call_for(server, "POST", "/api/storage", "{\"directory\":" + folder + "}");
    ASSERT_TRUE(scanning);
    ASSERT_EQ(scanning->status, 200u) << scanning->body;
    std::this_thread::sleep_for(300ms);
    const auto stuck = call_for(server, "GET", "/api/storage");
    ASSERT_TRUE(stuck);
    EXPECT_EQ(Json::parse(stuck->body)["running"], true) << stuck->body;
    ASSERT_TRUE(call_for(server, "POST", "/api/storage/stop"));
    const auto stopped_at = std::chrono::steady_clock::now();
    const Json state = Json::parse(body_once_idle(server, "/api/storage", 5s, 50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 3s);
    EXPECT_EQ(state, Json({{"running", false}, {"error", share.folder().string() + ": Analyse annul\u00e9e."}}));

    // Its walk may still read the disk: a test is refused for a few seconds, then the walk,
    // stuck for good, refuses tests no more.
    const std::string cpu = R"({"kind":"cpu","seconds":1,"threads":1})";
    const auto refused = call_for(server, "POST", "/api/run", cpu);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409u) << refused->body;
    EXPECT_EQ(refused->body, "{\"error\":\"Une analyse du stockage est en cours.\"}");
    std::optional<HttpReply> run;
    wait_until(
        [&] {
          run = call_for(server, "POST", "/api/run", cpu);
          return !run || run->status != 409u;
        },
        stopped_at + 20s - std::chrono::steady_clock::now(), 200ms);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, 200u) << run->body;
    EXPECT_GE(std::chrono::steady_clock::now() - stopped_at, 3s);
    // A second scan is refused while the first one's walk goes on.
    const auto second = call_for(server, "POST", "/api/storage", "{\"directory\":" + folder + "}");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 409u) << second->body;

    quit(server);
    quit_at = std::chrono::steady_clock::now();
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_TRUE(quit_at.has_value());
  // Loose: quitting leaves the stuck threads behind instead of waiting for them.
  EXPECT_LT(std::chrono::steady_clock::now() - *quit_at, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
}

// A sensor tree that never answers (a dead FUSE mount over the thermal zones): `info` ends, the
// dashboard starts, a check waiting on it shows as running, stops, and the next one is accepted.
TEST(DeadShare, ASensorTreeThatNeverAnswersHoldsNothingUp) {
  SKIP_UNDER_WINE("a FUSE mount is a Linux file system");
  if (!std::filesystem::is_directory("/sys/class/thermal")) GTEST_SKIP() << "no /sys/class/thermal to mount over";
  DeadShare sensors("/sys/class/thermal");
  if (const auto why = sensors.unavailable()) GTEST_SKIP() << *why;
  expect_unanswered(sensors);

  const auto began = std::chrono::steady_clock::now();
  const Outcome info = run_within({"info"}, 20s);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);

  const Outcome outcome = with_dashboard({"ui", "--no-open", "--port", "0"}, [&](Dashboard& server) {
    // The check's request waits for its detection; the status shows it running meanwhile.
    HttpClient check(server.port);
    check.send(server.request("POST", "/api/check"));
    const auto status = call_for(server, "GET", "/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(Json::parse(status->body)["running"], true) << status->body;
    EXPECT_EQ(Json::parse(status->body)["check"], true) << status->body;
    // Stopped: the check's request is answered, and nothing runs any more.
    const auto stop = call_for(server, "POST", "/api/stop");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 200u);
    const auto answered = check.receive(15s);
    ASSERT_TRUE(answered) << "the stopped check was never answered";
    EXPECT_EQ(answered->status, 200u) << answered->body;
    const Json state = Json::parse(body_once_idle(server, "/api/status", 10s, 50ms));
    EXPECT_EQ(state["running"], false) << state.dump();

    // The next check is accepted and runs, its samples without the dead sensors.
    HttpClient next(server.port);
    next.send(server.request("POST", "/api/check"));
    const auto started = next.receive(20s);
    ASSERT_TRUE(started) << "the next check was never answered";
    EXPECT_EQ(started->status, 200u) << started->body;
    EXPECT_EQ(Json::parse(started->body)["running"], true) << started->body;
    ASSERT_TRUE(call_for(server, "POST", "/api/stop"));
    quit(server);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// Quitting while a storage test writes to a share that answers slowly: the write under way
// ends, the test is stopped and joined, and the program ends with status 0, nothing on standard
// error (a sanitizer's report included) and its test file gone from the share.
TEST(SlowShare, QuitDuringAStorageTestEndsCleanlyAndLeavesNoFile) {
  SKIP_UNDER_WINE("a FUSE mount is a Linux file system");
  ScratchDirectory scratch;
  FuseMount mount(mount_point(scratch, {}), "fuse.zirtavo-slow");
  if (const auto why = mount.unavailable()) GTEST_SKIP() << *why;
  // Each write request carries at most 128 KiB: a 1 MiB block takes about 2 s to write, well
  // within the time quitting waits for a test, and much longer than a write to a local disk.
  constexpr auto delay = 250ms;
  SlowFileSystem share(mount.descriptor(), delay);

  std::optional<std::chrono::steady_clock::time_point> quit_at;
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [&](Dashboard& dashboard) {
    const std::string test =
        R"({"kind":"storage","seconds":600,"mib":8,"directory":)" + Json(mount.point().string()).dump() + "}";
    const HttpReply run = call(dashboard, "POST", "/api/run", test);
    ASSERT_EQ(run.status, 200u) << run.body;
    // Quit while a write is held by the share.
    ASSERT_TRUE(share.sees_within(20s, [](const SlowFileSystem::Seen& seen) { return seen.writes_begun >= 2; }))
        << "the test never wrote to the share";
    const Json status = Json::parse(call(dashboard, "GET", "/api/status").body);
    EXPECT_EQ(status["running"], true) << status.dump();
    EXPECT_EQ(status["current"], "storage") << status.dump();
    quit_at = std::chrono::steady_clock::now();
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  ASSERT_TRUE(quit_at.has_value());
  // Loose: the write under way takes at most about 2 s; a test still stuck when quitting stops
  // waiting for it would have held the program 6 s.
  EXPECT_LT(std::chrono::steady_clock::now() - *quit_at, 5s);

  const SlowFileSystem::Seen seen = share.seen();
  ASSERT_EQ(seen.created.size(), 1u);
  EXPECT_TRUE(seen.created[0].starts_with(".zirtavo-check-")) << seen.created[0];
  EXPECT_EQ(seen.names, std::vector<std::string>{});
  // The test stopped before it wrote its 8 MiB.
  EXPECT_LT(seen.bytes_written, 8u << 20);
  // The kernel hands the last release of a file over after its process has ended.
  EXPECT_TRUE(share.sees_within(5s, [](const SlowFileSystem::Seen& now) { return now.files_kept == 0; }))
      << share.seen().open_files << " handle(s) still open";
}

}  // namespace
}  // namespace zirtavo::testing
