#pragma once
// The dashboard server as a user's browser meets it: the built binary started
// with `ui`, its printed address parsed, requests sent over real sockets. A
// server that does not end by itself once the test is done with it (an
// assertion returned early, a quit that was never sent) is killed, so that no
// test waits on it until the test runner's own timeout.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/http_client.hpp"
#include "cli/run_binary.hpp"
#include "support/child_output.hpp"
#include "support/file_text.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {

struct Dashboard {
  pid_t pid = 0;
  std::string line;
  std::uint16_t port = 0;
  std::string token;   // with --no-open
  std::string launch;  // otherwise

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string token_header() const { return "X-Zirtavo-Token: " + token + "\r\n"; }
  std::string get(const std::string &target) const {
    return "GET " + target + " HTTP/1.1\r\n" + host() + token_header() + "\r\n";
  }
  // A request with the session token and, when given, a JSON body.
  std::string request(const std::string &method, const std::string &target, const std::string &body = {}) const {
    std::string head = method + " " + target + " HTTP/1.1\r\n" + host() + token_header();
    if (!body.empty()) {
      head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return head + "\r\n" + body;
  }
};

// True once `pid` has exited (it is gone, or a zombie waiting to be reaped).
inline bool has_ended(pid_t pid) {
  const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
  const auto state = stat.rfind(')');
  return stat.empty() || (state != std::string::npos && stat.size() > state + 2 && stat[state + 2] == 'Z');
}

inline bool ends_within(pid_t pid, std::chrono::milliseconds timeout) {
  return wait_until([&] { return has_ended(pid); }, timeout);
}

// Runs the binary with `arguments`, waits for its address line and hands it to
// `body`. When `body` is done, however it returned, the process must end by
// itself within 10 s; otherwise it is killed and the test fails, which the exit
// status also shows.
inline Outcome with_dashboard(const std::vector<std::string> &arguments, const std::function<void(Dashboard &)> &body) {
  RunOptions options;
  options.while_running = [&](pid_t pid) {
    Dashboard dashboard;
    dashboard.pid = pid;
    // An address line that never comes (or a program that ended first) fails on its form below.
    wait_until([&] { return printed_so_far(pid).find('\n') != std::string::npos || has_ended(pid); },
               std::chrono::seconds(20));
    dashboard.line = printed_so_far(pid);
    static const std::regex form(
        R"(Zirtavo Check  http://127\.0\.0\.1:([0-9]+)/(installers)?(#|\?launch=)([0-9a-f]{48})\n)");
    std::smatch parts;
    if (std::regex_match(dashboard.line, parts, form)) {
      dashboard.port = static_cast<std::uint16_t>(std::stoul(parts[1]));
      (parts[3] == "#" ? dashboard.token : dashboard.launch) = parts[4];
      if (windows_binary()) {
        // The Windows build asks the system who owns its first connection, which Wine answers by
        // walking every process's descriptors: seconds on a busy machine. One request is made
        // first, with time to spare, so the test's own timed requests do not pay for it.
        HttpClient first(dashboard.port);
        first.send("GET / HTTP/1.1\r\n" + dashboard.host() + "\r\n");
        if (!first.receive(std::chrono::seconds(60))) ADD_FAILURE() << "no reply to the first request";
      }
      body(dashboard);
    } else {
      ADD_FAILURE() << "unexpected address line: " << dashboard.line;
    }
    if (!ends_within(pid, std::chrono::seconds(10))) {
      ADD_FAILURE() << "the server did not end";
      kill(pid, SIGKILL);
    }
  };
  Outcome outcome = run_binary(arguments, options);
  // Under Wine the test's own connections come from a program that is not a
  // Windows process: the Windows build cannot tell their user, and says so
  // once.
  if (windows_binary()) {
    const std::string line =
        "Le contr\u00f4le de l\u2019utilisateur des connexions est "
        "d\u00e9sactiv\u00e9 : le syst\u00e8me ne dit pas "
        "\u00e0 qui elles appartiennent.\n";
    if (const auto at = outcome.err.find(line); at != std::string::npos) outcome.err.erase(at, line.size());
  }
  return outcome;
}

// One API call on its own connection; nothing when no reply came within
// `timeout`.
inline std::optional<HttpReply> call_within(const Dashboard &dashboard, const std::string &method,
                                            const std::string &target, const std::string &body,
                                            std::chrono::milliseconds timeout) {
  HttpClient client(dashboard.port);
  client.send(dashboard.request(method, target, body));
  return client.receive(timeout);
}

// One API call on its own connection, with the session token and, when given, a
// JSON body.
inline HttpReply call(const Dashboard &dashboard, const std::string &method, const std::string &target,
                      const std::string &body = {}) {
  auto reply = call_within(dashboard, method, target, body, std::chrono::seconds(10));
  if (!reply) throw std::runtime_error("no reply to " + method + " " + target);
  return *reply;
}

// Asks for `target` every `pause` until its "running" is no longer true, for at most `limit`;
// the last answer's body.
inline std::string body_once_idle(const Dashboard &dashboard, const std::string &target,
                                  std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
  std::string body;
  wait_until(
      [&] {
        body = call(dashboard, "GET", target).body;
        return nlohmann::json::parse(body)["running"] != true;
      },
      limit, pause);
  return body;
}

inline void quit(const Dashboard &dashboard) {
  HttpClient client(dashboard.port);
  client.send("POST /api/quit HTTP/1.1\r\n" + dashboard.host() + dashboard.token_header() + "\r\n");
  const auto reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body, "{\"closed\":true}");
}

}  // namespace zirtavo::testing
