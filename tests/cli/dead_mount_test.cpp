// The program on a machine with a network share whose server has gone: a FUSE file system,
// typed as an SSHFS share, mounted from a /dev/fuse descriptor whose requests nobody ever
// reads. Every query that reaches it (statfs, stat of its root) waits in the kernel until the
// connection is aborted. The mount lives in a private mount namespace of the test's own thread,
// which the program under test inherits; closing the descriptor at the end aborts it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/detached_call.hpp"
#include "http_client.hpp"
#include "run_binary.hpp"

namespace zirtavo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string system_text(int error) { return std::strerror(error); }

// A share whose server never answers, mounted at <scratch>/share, or over an existing folder
// `over` (in the private mount namespace only).
class DeadShare {
 public:
  explicit DeadShare(std::filesystem::path over = {}) : over_(std::move(over)) {
    if (geteuid() != 0) {
      reason_ = "mounting a file system needs root";
      return;
    }
    fuse_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse_ < 0) {
      reason_ = "no /dev/fuse (" + system_text(errno) + ")";
      return;
    }
    original_namespace_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (original_namespace_ < 0 || unshare(CLONE_NEWNS) != 0) {
      reason_ = "no private mount namespace (" + system_text(errno) + ")";
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = "cannot make the mounts private (" + system_text(errno) + ")";
      return;
    }
    if (over_.empty()) std::filesystem::create_directory(point());
    const std::string options = "fd=" + std::to_string(fuse_) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("zirtavo", point().c_str(), "fuse.sshfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      reason_ = "cannot mount a FUSE file system (" + system_text(errno) + ")";
      return;
    }
    mounted_ = true;
  }

  ~DeadShare() {
    // Closing the only descriptor of the connection aborts it: every waiting query fails.
    if (fuse_ >= 0) close(fuse_);
    if (mounted_) umount2(point().c_str(), MNT_DETACH);
    if (original_namespace_ >= 0) {
      setns(original_namespace_, CLONE_NEWNS);
      close(original_namespace_);
    }
  }

  DeadShare(const DeadShare&) = delete;
  DeadShare& operator=(const DeadShare&) = delete;

  // Why the share could not be made; nothing once it is mounted.
  std::optional<std::string> unavailable() const {
    if (mounted_) return std::nullopt;
    return reason_.empty() ? std::optional<std::string>("unknown") : std::optional<std::string>(reason_);
  }

  // The folder that holds the mount point.
  const std::filesystem::path& folder() const { return scratch_.path(); }
  std::filesystem::path point() const { return over_.empty() ? scratch_.path() / "share" : over_; }

 private:
  std::filesystem::path over_;
  ScratchDirectory scratch_;
  int fuse_ = -1;
  int original_namespace_ = -1;
  bool mounted_ = false;
  std::string reason_;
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

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool has_ended(pid_t pid) {
  const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  const auto state = stat.rfind(')');
  return stat.empty() || (state != std::string::npos && stat.size() > state + 2 && stat[state + 2] == 'Z');
}

bool ends_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!has_ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Runs the binary; a run that has not ended after `limit` is killed, which its status shows.
Outcome run_within(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  RunOptions options;
  options.while_running = [limit](pid_t pid) {
    if (!ends_within(pid, limit)) kill(pid, SIGKILL);
  };
  return run_binary(arguments, options);
}

struct Server {
  std::uint16_t port = 0;
  std::string token;

  std::string head(const std::string& method, const std::string& target) const {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Zirtavo-Token: " + token + "\r\n";
  }
  std::string request(const std::string& method, const std::string& target, const std::string& body = {}) const {
    if (body.empty()) return head(method, target) + "\r\n";
    return head(method, target) + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  // One call on its own connection; nothing when no reply came within `timeout`.
  std::optional<HttpReply> call(const std::string& method, const std::string& target, const std::string& body = {},
                                std::chrono::milliseconds timeout = 5s) const {
    HttpClient client(port);
    client.send(request(method, target, body));
    return client.receive(timeout);
  }
};

std::string printed(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/1";
  std::error_code failed;
  const auto target = std::filesystem::read_symlink(path, failed);
  if (failed || target.string().rfind("/tmp/zirtavo-cli-", 0) != 0) return "";
  return read_all(path);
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

  RunOptions options;
  std::optional<std::chrono::steady_clock::time_point> quit_at;
  options.while_running = [&](pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (printed(pid).find('\n') == std::string::npos && !has_ended(pid) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    const std::string line = printed(pid);
    static const std::regex form(R"(Zirtavo Check  http://127\.0\.0\.1:([0-9]+)/#([0-9a-f]{48})\n)");
    std::smatch parts;
    if (!std::regex_match(line, parts, form)) {
      ADD_FAILURE() << "no address line: " << line;
      kill(pid, SIGKILL);
      return;
    }
    const Server server{static_cast<std::uint16_t>(std::stoul(parts[1])), parts[2]};

    // A detection waits for the share's query; the status is answered meanwhile.
    HttpClient detection(server.port);
    detection.send(server.request("GET", "/api/detect"));
    const auto status = server.call("GET", "/api/status", {}, 1500ms);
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
    const auto scanning = server.call("POST", "/api/storage", "{\"directory\":" + folder + "}");
    ASSERT_TRUE(scanning);
    ASSERT_EQ(scanning->status, 200u) << scanning->body;
    std::this_thread::sleep_for(300ms);
    const auto stuck = server.call("GET", "/api/storage");
    ASSERT_TRUE(stuck);
    EXPECT_EQ(Json::parse(stuck->body)["running"], true) << stuck->body;
    ASSERT_TRUE(server.call("POST", "/api/storage/stop"));
    const auto stopped_at = std::chrono::steady_clock::now();
    Json state = Json::parse(server.call("GET", "/api/storage")->body);
    while (state["running"] == true && std::chrono::steady_clock::now() < stopped_at + 5s) {
      std::this_thread::sleep_for(50ms);
      state = Json::parse(server.call("GET", "/api/storage")->body);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 3s);
    EXPECT_EQ(state, Json({{"running", false}, {"error", share.folder().string() + ": Analyse annul\u00e9e."}}));

    // Its walk may still read the disk: a test is refused for a few seconds, then the walk,
    // stuck for good, refuses tests no more.
    const std::string cpu = R"({"kind":"cpu","seconds":1,"threads":1})";
    const auto refused = server.call("POST", "/api/run", cpu);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409u) << refused->body;
    EXPECT_EQ(refused->body, "{\"error\":\"Une analyse du stockage est en cours.\"}");
    std::optional<HttpReply> run;
    do {
      std::this_thread::sleep_for(200ms);
      run = server.call("POST", "/api/run", cpu);
    } while (run && run->status == 409u && std::chrono::steady_clock::now() < stopped_at + 20s);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, 200u) << run->body;
    EXPECT_GE(std::chrono::steady_clock::now() - stopped_at, 3s);
    // A second scan is refused while the first one's walk goes on.
    const auto second = server.call("POST", "/api/storage", "{\"directory\":" + folder + "}");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 409u) << second->body;

    const auto closed = server.call("POST", "/api/quit");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 200u);
    quit_at = std::chrono::steady_clock::now();
    if (!ends_within(pid, 10s)) {
      ADD_FAILURE() << "the server did not end";
      kill(pid, SIGKILL);
    }
  };
  const auto began = std::chrono::steady_clock::now();
  const Outcome outcome = run_binary({"ui", "--no-open", "--port", "0"}, options);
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

  RunOptions options;
  options.while_running = [&](pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (printed(pid).find('\n') == std::string::npos && !has_ended(pid) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    const std::string line = printed(pid);
    static const std::regex form(R"(Zirtavo Check  http://127\.0\.0\.1:([0-9]+)/#([0-9a-f]{48})\n)");
    std::smatch parts;
    if (!std::regex_match(line, parts, form)) {
      ADD_FAILURE() << "no address line: " << line;
      kill(pid, SIGKILL);
      return;
    }
    const Server server{static_cast<std::uint16_t>(std::stoul(parts[1])), parts[2]};

    // The check's request waits for its detection; the status shows it running meanwhile.
    HttpClient check(server.port);
    check.send(server.request("POST", "/api/check"));
    const auto status = server.call("GET", "/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(Json::parse(status->body)["running"], true) << status->body;
    EXPECT_EQ(Json::parse(status->body)["check"], true) << status->body;
    // Stopped: the check's request is answered, and nothing runs any more.
    const auto stop = server.call("POST", "/api/stop");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 200u);
    const auto answered = check.receive(15s);
    ASSERT_TRUE(answered) << "the stopped check was never answered";
    EXPECT_EQ(answered->status, 200u) << answered->body;
    Json state = Json::parse(server.call("GET", "/api/status")->body);
    const auto stopped_at = std::chrono::steady_clock::now();
    while (state["running"] == true && std::chrono::steady_clock::now() < stopped_at + 10s) {
      std::this_thread::sleep_for(50ms);
      state = Json::parse(server.call("GET", "/api/status")->body);
    }
    EXPECT_EQ(state["running"], false) << state.dump();

    // The next check is accepted and runs, its samples without the dead sensors.
    HttpClient next(server.port);
    next.send(server.request("POST", "/api/check"));
    const auto started = next.receive(20s);
    ASSERT_TRUE(started) << "the next check was never answered";
    EXPECT_EQ(started->status, 200u) << started->body;
    EXPECT_EQ(Json::parse(started->body)["running"], true) << started->body;
    ASSERT_TRUE(server.call("POST", "/api/stop"));
    const auto closed = server.call("POST", "/api/quit");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 200u);
    if (!ends_within(pid, 15s)) {
      ADD_FAILURE() << "the server did not end";
      kill(pid, SIGKILL);
    }
  };
  const Outcome outcome = run_binary({"ui", "--no-open", "--port", "0"}, options);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

}  // namespace
}  // namespace zirtavo::testing
