// The dashboard server as a user's browser meets it: the built binary started with
// `ui --no-open --port 0`, its printed address parsed, requests sent over real sockets.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "http_client.hpp"
#include "support/child_process.hpp"
#include "support/dashboard_process.hpp"
#include "support/file_text.hpp"
#include "support/wait_until.hpp"
#include "run_binary.hpp"

namespace zirtavo::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::pair<std::string, std::string>> protective_headers{
    {"Cache-Control", "no-store"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; frame-ancestors 'none'; "
     "base-uri 'none'; form-action 'none'"},
};

void expect_protective_headers(const HttpReply& reply, const std::string& type) {
  ASSERT_GE(reply.headers.size(), 7u);
  EXPECT_EQ(reply.headers[0], (std::pair<std::string, std::string>{"Content-Type", type}));
  for (std::size_t i = 0; i < protective_headers.size(); ++i) EXPECT_EQ(reply.headers[i + 1], protective_headers[i]);
}

TEST(Ui, ServesPagesAndTheProtectedApiThenQuits) {
  const Outcome outcome = with_dashboard({"ui", "--no-open", "--port", "0"}, [](Dashboard& dashboard) {
    HttpClient client(dashboard.port);
    // Several requests on one kept-alive connection.
    client.send("GET / HTTP/1.1\r\n" + dashboard.host() + "\r\n");
    auto page = client.receive();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200u);
    expect_protective_headers(*page, "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("/session.js"), std::string::npos);

    client.send(dashboard.get("/api/host"));
    auto host = client.receive();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->status, 200u);
    expect_protective_headers(*host, "application/json");
    const auto parsed = nlohmann::json::parse(host->body);
    EXPECT_TRUE(parsed.contains("processor"));

    client.send("GET /api/host HTTP/1.1\r\n" + dashboard.host() + "\r\n");
    auto refused = client.receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403u);
    EXPECT_EQ(refused->body, "{\"error\":\"Ouvre le lien indiqué par Zirtavo Check.\"}");

    // HEAD: the length of the reply it would get, and no body, so the connection stays usable.
    client.send("HEAD / HTTP/1.1\r\n" + dashboard.host() + dashboard.token_header() + "\r\n");
    auto head = client.receive(5s, false);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404u);
    EXPECT_EQ(head->header("Content-Length"), "29");

    client.send("POST /api/session HTTP/1.1\r\n" + dashboard.host() + "\r\n");
    auto exchange = client.receive();
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->status, 403u);
    EXPECT_EQ(exchange->body, "{\"error\":\"Ce lien d’ouverture a déjà été utilisé.\"}");

    client.send(dashboard.get("/api/installers"));
    auto installers = client.receive();
    ASSERT_TRUE(installers);
    EXPECT_EQ(installers->status, 200u);
    // The embedded catalogue, as the installers page reads it.
    const auto catalogue = nlohmann::json::parse(installers->body);
    EXPECT_EQ(catalogue.value("publisher", ""), "Microsoft");
    EXPECT_TRUE(catalogue.at("installers").is_array());

    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // Standard output holds the address line and nothing else.
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1);
}

TEST(Ui, InstallersPageAddress) {
  const Outcome outcome = with_dashboard({"ui", "--installers", "--no-open"}, [](Dashboard& dashboard) {
    EXPECT_NE(dashboard.line.find("/installers#" + dashboard.token), std::string::npos) << dashboard.line;
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(Ui, MalformedHeadsAreRefusedAndTheConnectionClosed) {
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [](Dashboard& dashboard) {
    for (const std::string& raw : {"GET / HTTX/1.1\r\n" + dashboard.host() + "\r\n",
                                   "GET /api/host HTTP/1.1\r\n" + dashboard.host() + "Content-Length: 1x\r\n\r\n",
                                   "GET /api/host HTTP/1.1\r\n" + dashboard.host() + "Bad Header\r\n\r\n",
                                   "GET /api/host HTTP/1.1\r\n" + dashboard.host() + "X: " +
                                       std::string(20000, 'a') + "\r\n\r\n"}) {
      HttpClient client(dashboard.port);
      client.send(raw);
      const auto reply = client.receive();
      ASSERT_TRUE(reply) << raw.substr(0, 60);
      EXPECT_EQ(reply->status, 400u) << raw.substr(0, 60);
      EXPECT_EQ(reply->body, "{\"error\":\"Format de requête non pris en charge.\"}");
      EXPECT_EQ(reply->headers.size(), 9u);  // the seven, Connection: close and Content-Length
      EXPECT_TRUE(client.closed_by_server(3s));
    }
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(Ui, LargeBodiesAreRefusedByTheirHeadWithoutWaitingForTheBody) {
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [](Dashboard& dashboard) {
    for (const std::string target : {"/api/run", "/api/storage", "/api/quit"}) {
      HttpClient client(dashboard.port);
      // The head alone: a server that waited for the announced body would never answer.
      client.send("POST " + target + " HTTP/1.1\r\n" + dashboard.host() + dashboard.token_header() +
                  "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
      const auto reply = client.receive(3s);
      ASSERT_TRUE(reply) << target;
      EXPECT_EQ(reply->status, 400u) << target;
      EXPECT_EQ(reply->body, "{\"error\":\"Format de requête non pris en charge.\"}");
      EXPECT_EQ(reply->header("Connection"), "close");
    }
    // The same with the body sent at once: the reply still arrives whole.
    HttpClient client(dashboard.port);
    client.send("POST /api/run HTTP/1.1\r\n" + dashboard.host() + dashboard.token_header() +
                "Content-Type: application/json\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, ' '));
    const auto reply = client.receive(3s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400u);
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(Ui, AStalledClientDoesNotHoldUpAnother) {
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [](Dashboard& dashboard) {
    HttpClient stalled(dashboard.port);
    stalled.send("GET /api/host HTTP/1.1\r\nHo");
    HttpClient stalled_body(dashboard.port);
    stalled_body.send("POST /api/run HTTP/1.1\r\n" + dashboard.host() + dashboard.token_header() +
                      "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"ki");
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 5; ++i) {
      HttpClient other(dashboard.port);
      const auto started = std::chrono::steady_clock::now();
      other.send(dashboard.get("/api/host"));
      // A client held up by the stalled ones would wait for ever; a busy machine may take a while.
      const auto reply = other.receive(10s);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200u);
      EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(Ui, ABoundedFloodIsAnsweredWholeAndInOrder) {
  constexpr int connections = 16;
  constexpr int per_connection = 625;  // 10,000 requests in all
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [&](Dashboard& dashboard) {
    std::atomic<int> well_formed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
      clients.emplace_back([&, c] {
        HttpClient client(dashboard.port);
        for (int i = 0; i < per_connection; ++i) {
          // API routes mixed with a page.
          const bool api = (i + c) % 3 != 0;
          client.send(api ? dashboard.get("/api/host") : "GET /style.css HTTP/1.1\r\n" + dashboard.host() + "\r\n");
          const auto reply = client.receive(10s);
          if (!reply || reply->status != 200 || reply->headers.size() != 8) return;
          if (reply->header("Content-Length") != std::to_string(reply->body.size())) return;
          if (api && !nlohmann::json::accept(reply->body)) return;
          if (!api && reply->header("Content-Type") != "text/css; charset=utf-8") return;
          ++well_formed;
        }
      });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(well_formed.load(), connections * per_connection);
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(Ui, PipelinedRequestsAreAnsweredInOrder) {
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [](Dashboard& dashboard) {
    HttpClient client(dashboard.port);
    client.send(dashboard.get("/api/installers") + dashboard.get("/api/nothing") + dashboard.get("/api/host"));
    const auto first = client.receive();
    const auto second = client.receive();
    const auto third = client.receive();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->status, 200u);
    EXPECT_EQ(second->status, 404u);
    EXPECT_EQ(third->status, 200u);
    EXPECT_TRUE(nlohmann::json::parse(third->body).contains("processor"));
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(Ui, CtrlCEndsTheServerWithStatusZero) {
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [](Dashboard& dashboard) {
    HttpClient idle(dashboard.port);  // an open keep-alive connection does not delay the end
    interrupt_when_handled(dashboard.pid);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

// The browser opener is looked up through PATH: the tests put their own in its place.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

void write_opener(const ScratchDirectory& directory, const std::string& body) {
  const auto path = directory.path() / "xdg-open";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Trades the launch token for the session token and checks that it opens the API.
void exchange_launch(Dashboard& dashboard) {
  HttpClient client(dashboard.port);
  client.send("GET /?launch=" + dashboard.launch + " HTTP/1.1\r\n" + dashboard.host() + "\r\n");
  const auto page = client.receive();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200u);
  const std::string exchange = "POST /api/session HTTP/1.1\r\n" + dashboard.host() + "Origin: http://127.0.0.1:" +
                               std::to_string(dashboard.port) + "\r\nX-Zirtavo-Launch: " + dashboard.launch +
                               "\r\n\r\n";
  client.send(exchange);
  const auto granted = client.receive();
  ASSERT_TRUE(granted);
  ASSERT_EQ(granted->status, 200u) << granted->body;
  const auto token = nlohmann::json::parse(granted->body).at("token").get<std::string>();
  EXPECT_EQ(token.size(), 48u);
  EXPECT_NE(token, dashboard.launch);
  dashboard.token = token;
  client.send(dashboard.get("/api/host"));
  const auto host = client.receive();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->status, 200u);
  client.send(exchange);
  const auto again = client.receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403u);
  EXPECT_EQ(again->body, "{\"error\":\"Ce lien d’ouverture a déjà été utilisé.\"}");
}

// A stand-in for the desktop's opener that records what it was given and how it was started,
// then leaves a process behind as a browser would (its id in "lingering"). "done" appears last.
// Its standard streams and signal state are read first, before it starts anything: where
// descriptors 0 to 2 lead and how 0 and 1 are open (read by a command substitution's child,
// which leaves the shell's own descriptors as they are), then its blocked and ignored signals
// (read by the shell itself, which forks nothing for it).
void write_recording_opener(const ScratchDirectory& directory) {
  const std::string record = directory.path().string();
  write_opener(directory,
               "PATH=/usr/bin:/bin\n"
               "streams=\"$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\"\n"
               "modes=\"$(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/0 /proc/$$/fdinfo/1)\"\n"
               "signals=''\n"
               "while IFS= read -r line; do\n"
               "  case \"$line\" in SigBlk:*|SigIgn:*) signals=\"$signals$line\n\";; esac\n"
               "done < /proc/$$/status\n"
               "printf '%s\\n' \"$streams\" > '" + record + "/streams'\n"
               "printf '%s\\n' \"$modes\" > '" + record + "/modes'\n"
               "printf '%s' \"$signals\" > '" + record + "/signals'\n"
               "ls -l /proc/self/fd > '" + record + "/fds'\n"
               "printf '%s\\n' \"$$\" \"$(cut -d' ' -f6 /proc/$$/stat)\" > '" + record + "/session'\n"
               "printf '%s\\n' \"$#\" \"$@\" > '" + record + "/arguments'\n"
               "if [ -f \"$1\" ]; then\n"
               "  cp \"$1\" '" + record + "/page'\n"
               "  stat -c '%a' \"$1\" > '" + record + "/page-mode'\n"
               "  stat -c '%a' \"$(dirname \"$1\")\" > '" + record + "/folder-mode'\n"
               "fi\n"
               "sleep 30 < /dev/null > /dev/null 2>&1 &\n"
               "printf '%s\\n' \"$!\" > '" + record + "/lingering'\n"
               "touch '" + record + "/done'");
}

// Ends the process the recording opener left behind.
class LingeringProcess {
 public:
  explicit LingeringProcess(std::filesystem::path record) : record_(std::move(record)) {}
  ~LingeringProcess() {
    const std::string pid = file_text(record_.string());
    if (!pid.empty()) kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
  }
  LingeringProcess(const LingeringProcess&) = delete;
  LingeringProcess& operator=(const LingeringProcess&) = delete;

 private:
  std::filesystem::path record_;
};

bool appears_within(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  return wait_until([&] { return std::filesystem::exists(path); }, timeout);
}

// The descriptor numbers in an `ls -l /proc/self/fd` listing, without the one ls itself
// opened to read the listing.
std::vector<int> listed_descriptors(const std::string& listing) {
  std::vector<int> descriptors;
  static const std::regex entry(R"(\s(\d+) -> (.*))");
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::smatch parts;
    if (!std::regex_search(line, parts, entry)) continue;
    if (parts[2].str().starts_with("/proc/") && parts[2].str().ends_with("/fd")) continue;
    descriptors.push_back(std::stoi(parts[1]));
  }
  return descriptors;
}

// Blocks SIGUSR2 and ignores SIGUSR1 on the test's thread while it lives: a program started
// meanwhile inherits both, so what it starts in turn shows whether it was given a clean signal
// state or this one.
class InheritedSignals {
 public:
  InheritedSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGUSR1, &ignore, &saved_action_);
  }
  ~InheritedSignals() {
    sigaction(SIGUSR1, &saved_action_, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  InheritedSignals(const InheritedSignals&) = delete;
  InheritedSignals& operator=(const InheritedSignals&) = delete;

 private:
  sigset_t saved_mask_{};
  struct sigaction saved_action_ {};
};

// The blocked (SigBlk) and ignored (SigIgn) signal sets of a /proc status text, as bit masks.
std::map<std::string, std::uint64_t> signal_sets(const std::string& status) {
  std::map<std::string, std::uint64_t> sets;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    for (const std::string name : {"SigBlk", "SigIgn"}) {
      if (line.rfind(name + ":", 0) == 0) sets[name] = std::stoull(line.substr(name.size() + 1), nullptr, 16);
    }
  }
  return sets;
}

std::uint64_t signal_bit(int number) { return std::uint64_t{1} << (number - 1); }

// The C library's own signals: the system's first real-time signals, below SIGRTMIN. No program
// can set their action through the library, and its posix_spawn leaves them ignored in the child
// whatever it is asked.
std::uint64_t library_signals() {
  std::uint64_t set = 0;
  for (int number = 32; number < SIGRTMIN; ++number) set |= signal_bit(number);
  return set;
}

// How each line's descriptor is open, from the octal flags of /proc's fdinfo: O_RDONLY,
// O_WRONLY or O_RDWR.
std::vector<int> access_modes(const std::string& flags) {
  std::vector<int> modes;
  std::istringstream lines(flags);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) modes.push_back(static_cast<int>(std::stoul(line, nullptr, 8) & O_ACCMODE));
  }
  return modes;
}

// The opener gets one argument, the printed address itself (launch secret included: another
// user's program gains nothing from it, its connections are refused). It is started without a
// shell, holds none of the server's descriptors and runs in a session of its own, so whatever
// it leaves running keeps neither the port nor a Ctrl-C of the console.
TEST(Ui, TheOpenerGetsThePrintedAddress) {
  ScratchDirectory directory;
  write_recording_opener(directory);
  const LingeringProcess lingering(directory.path() / "lingering");
  const auto record = [&](const std::string& name) { return file_text((directory.path() / name).string()); };
  std::string port;
  {
    const ScopedPath path(directory.path().string());
    std::optional<InheritedSignals> inherited;
    if (!windows_binary()) inherited.emplace();
    const Outcome outcome = with_dashboard({"ui", "--port", "0"}, [&](Dashboard& dashboard) {
      ASSERT_EQ(dashboard.launch.size(), 48u) << dashboard.line;
      port = std::to_string(dashboard.port);
      ASSERT_TRUE(appears_within(directory.path() / "done", 5s));
      const std::string address = dashboard.line.substr(std::string("Zirtavo Check  ").size(),
                                                        dashboard.line.size() - std::string("Zirtavo Check  \n").size());
      // Under Wine, the system's bridge passes the address on to xdg-open.
      EXPECT_EQ(record("arguments"), "1\n" + address + "\n");
      EXPECT_NE(address.find("?launch=" + dashboard.launch), std::string::npos) << address;
      if (!windows_binary()) {
        // Only the standard streams, and a session led by the opener itself.
        EXPECT_EQ(listed_descriptors(record("fds")), (std::vector<int>{0, 1, 2})) << record("fds");
        std::istringstream session(record("session"));
        std::string pid;
        std::string sid;
        session >> pid >> sid;
        EXPECT_FALSE(pid.empty());
        EXPECT_EQ(sid, pid) << "the opener runs in the session " << sid;
        // Standard input and output on /dev/null, read-only and write-only; standard error the
        // server's own.
        const auto server_error = std::filesystem::read_symlink("/proc/" + std::to_string(dashboard.pid) + "/fd/2");
        EXPECT_EQ(record("streams"), "/dev/null\n/dev/null\n" + server_error.string() + "\n");
        EXPECT_EQ(access_modes(record("modes")), (std::vector<int>{O_RDONLY, O_WRONLY})) << record("modes");
        // The server runs with a signal blocked and others ignored (SIGPIPE by itself, SIGUSR1
        // from this test); the opener starts with none blocked and every action the default
        // (but for the C library's own).
        const auto server = signal_sets(file_text("/proc/" + std::to_string(dashboard.pid) + "/status"));
        ASSERT_EQ(server.size(), 2u);
        EXPECT_NE(server.at("SigBlk") & signal_bit(SIGUSR2), 0u);
        EXPECT_NE(server.at("SigIgn") & signal_bit(SIGUSR1), 0u);
        EXPECT_NE(server.at("SigIgn") & signal_bit(SIGPIPE), 0u);
        auto opener = signal_sets(record("signals"));
        ASSERT_EQ(opener.size(), 2u) << record("signals");
        opener["SigIgn"] &= ~library_signals();
        EXPECT_EQ(opener, (std::map<std::string, std::uint64_t>{{"SigBlk", 0}, {"SigIgn", 0}})) << record("signals");
      }
      exchange_launch(dashboard);
      quit(dashboard);
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
  }
  if (windows_binary()) return;

  // What the opener left running holds no socket of the ended server: the same port serves again.
  ASSERT_FALSE(port.empty());
  ASSERT_FALSE(record("lingering").empty());
  const Outcome again = with_dashboard({"ui", "--no-open", "--port", port}, [&](Dashboard& dashboard) {
    EXPECT_EQ(std::to_string(dashboard.port), port);
    quit(dashboard);
  });
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

// The status code of `request`'s reply, sent from a child process that first becomes the user
// `as` when given; "closed" when the connection ends without a reply.
std::string reply_in_child(const Dashboard& dashboard, const std::string& request, const passwd* as = nullptr) {
  return zirtavo::testing::in_child_process([&] {
    if (as && (setgid(as->pw_gid) != 0 || setuid(as->pw_uid) != 0)) return std::string("cannot change user");
    HttpClient client(dashboard.port);
    client.send(request);
    const auto reply = client.receive();
    return reply ? std::to_string(reply->status) : std::string("closed");
  });
}

// Another local user may read the launch link (the opener's arguments are public) and even a
// session token: the server closes that user's connections before reading a byte, without a
// reply, while the same requests from the program's own user are served.
TEST(Ui, ConnectionsOfAnotherUserAreRefused) {
  SKIP_UNDER_WINE("the Windows build finds the client's user through the TCP table; this test drops to another Linux user");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the user nobody";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ScratchDirectory directory;
  write_opener(directory, ":");
  const ScopedPath path(directory.path().string());
  const Outcome outcome = with_dashboard({"ui", "--port", "0"}, [&](Dashboard& dashboard) {
    const std::string launch = "GET /?launch=" + dashboard.launch + " HTTP/1.1\r\n" + dashboard.host() + "\r\n";
    EXPECT_EQ(reply_in_child(dashboard, launch, nobody), "closed");
    // The refused attempt did not use the link up: it is still good for the program's user.
    exchange_launch(dashboard);
    const std::string status = dashboard.get("/api/status");
    EXPECT_EQ(reply_in_child(dashboard, status, nobody), "closed");
    EXPECT_EQ(reply_in_child(dashboard, status), "200");
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
}

TEST(Ui, NoArgumentStartsTheDashboardAsUiDoes) {
  // Like `ui` alone: an available port, the launch link printed and handed to the opener.
  ScratchDirectory directory;
  const auto record = directory.path() / "opened";
  write_opener(directory, ": > " + record.string());
  const ScopedPath path(directory.path().string());
  const Outcome outcome = with_dashboard({}, [&](Dashboard& dashboard) {
    EXPECT_NE(dashboard.port, 0u);
    EXPECT_EQ(dashboard.launch.size(), 48u) << dashboard.line;
    EXPECT_TRUE(dashboard.token.empty()) << dashboard.line;
    EXPECT_TRUE(appears_within(record, 10s)) << "the opener was not started";
    // It serves the dashboard like `ui`.
    HttpClient client(dashboard.port);
    client.send("GET / HTTP/1.1\r\n" + dashboard.host() + "\r\n");
    const auto page = client.receive();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200u);
    interrupt_when_handled(dashboard.pid);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
}

TEST(Ui, ABrowserThatCannotBeOpenedIsReportedAndServingGoesOn) {
  SKIP_UNDER_WINE("the failing opener is a failing or missing xdg-open; the Windows build opens through ShellExecuteW, which Wine answers with success once its own browser bridge has started, whatever xdg-open then does, so no failure can reach the program");
  struct Case {
    std::string opener;  // empty: no opener at all
    std::string line;
  };
  const std::string prefix = "Impossible d’ouvrir le navigateur. Ouvre le lien affiché. ";
  const std::vector<Case> cases{
      {"exit 3", prefix + "Le système a refusé l’ouverture (3).\n"},
      {"kill -TERM $$", prefix + "Le système a refusé l’ouverture (signal 15).\n"},
      {"", prefix + "Impossible de lancer xdg-open (No such file or directory).\n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory directory;
    if (!c.opener.empty()) write_opener(directory, c.opener);
    const ScopedPath path(directory.path().string());
    const Outcome outcome = with_dashboard({"ui", "--installers"}, [&](Dashboard& dashboard) {
      EXPECT_NE(dashboard.line.find("/installers?launch="), std::string::npos) << dashboard.line;
      EXPECT_TRUE(error_output_shows(dashboard.pid, c.line, std::chrono::seconds(5))) << c.opener;
      exchange_launch(dashboard);
      quit(dashboard);
    });
    EXPECT_EQ(outcome.status, 0) << c.opener;
    EXPECT_EQ(outcome.err, c.line);
  }
}

TEST(Ui, APortInUseFailsWithTheSystemsTextBeforeAnyAddress) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const Outcome outcome = run_binary({"ui", "--no-open", "--port", port});
  close(listener);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  // Wine has no text for WSAEADDRINUSE (10048); Windows words it as one usage of each socket address.
  EXPECT_EQ(outcome.err, "zirtavo-check: " + os_text("Address already in use", "Unknown error (10048)") + "\n");
}

// The rows of a CSV file as Python's standard csv module reads them, one array of fields per row.
nlohmann::json read_with_python_csv(const std::filesystem::path& path) {
  const std::string command =
      "python3 -c 'import csv, json, sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\")))))' " +
      path.string();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("python3 could not read " + path.string());
  return nlohmann::json::parse(text);
}

TEST(Ui, ACpuTestThroughTheApiFromStartToDownloads) {
  ScratchDirectory dir;
  const Outcome outcome = with_dashboard({"ui", "--no-open", "--port", "0"}, [&](Dashboard& dashboard) {
    using Json = nlohmann::json;
    EXPECT_EQ(call(dashboard, "GET", "/api/report.json").status, 404u);

    const HttpReply started = call(dashboard, "POST", "/api/run", R"({"kind":"cpu","seconds":2,"threads":1})");
    ASSERT_EQ(started.status, 200u) << started.body;
    EXPECT_EQ(Json::parse(started.body)["running"], true);
    const HttpReply again = call(dashboard, "POST", "/api/run", R"({"kind":"cpu","seconds":2})");
    EXPECT_EQ(again.status, 409u);
    EXPECT_EQ(again.body, "{\"error\":\"Un test est déjà en cours.\"}");

    // Polled as the page does, until the run has ended.
    Json status;
    bool saw_samples = false;
    wait_until(
        [&] {
          status = Json::parse(call(dashboard, "GET", "/api/status").body);
          saw_samples = saw_samples || !status["samples"].empty();
          return status["running"] != true;
        },
        30s, 250ms);
    ASSERT_EQ(status["running"], false) << status.dump();
    EXPECT_TRUE(saw_samples);
    EXPECT_EQ(status["results"], Json::parse(R"([{"detail":null,"kind":"cpu","status":"passed"}])"));
    EXPECT_GT(status["result"]["verified_work"].get<std::uint64_t>(), 0u);

    const HttpReply json_file = call(dashboard, "GET", "/api/report.json");
    ASSERT_EQ(json_file.status, 200u);
    expect_protective_headers(json_file, "application/json");
    EXPECT_EQ(json_file.header("Content-Disposition"), "attachment; filename=\"zirtavo-check.json\"");
    const Json report = Json::parse(json_file.body);
    const Json& row = report["results"][0];
    EXPECT_EQ(row["verified_work"], status["result"]["verified_work"]);
    EXPECT_EQ(row["configuration"]["seconds"], 2);
    EXPECT_EQ(report["host"], Json::parse(call(dashboard, "GET", "/api/host").body));

    const HttpReply csv_file = call(dashboard, "GET", "/api/report.csv");
    ASSERT_EQ(csv_file.status, 200u);
    expect_protective_headers(csv_file, "text/csv; charset=utf-8");
    EXPECT_EQ(csv_file.header("Content-Disposition"), "attachment; filename=\"zirtavo-check.csv\"");
    {
      std::ofstream out(dir.path() / "zirtavo-check.csv", std::ios::binary);
      out << csv_file.body;
    }
    const Json rows = read_with_python_csv(dir.path() / "zirtavo-check.csv");
    ASSERT_EQ(rows.size(), row["samples"].size() + 1);
    EXPECT_EQ(rows[0][0], "test_index");
    for (std::size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].size(), 8u);
      EXPECT_EQ(rows[i][1], "cpu");
      EXPECT_EQ(rows[i][6], std::to_string(row["samples"][i - 1]["verified_work"].get<std::uint64_t>()));
    }
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(Ui, QuitDuringATestStopsItAndEndsTheServer) {
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [](Dashboard& dashboard) {
    ASSERT_EQ(call(dashboard, "POST", "/api/run", R"({"kind":"cpu","seconds":600,"threads":1})").status, 200u);
    // Quit once the test is seen running: its first sample is in the status.
    nlohmann::json status;
    wait_until(
        [&] {
          status = nlohmann::json::parse(call(dashboard, "GET", "/api/status").body);
          return !status["samples"].empty();
        },
        20s, 20ms);
    EXPECT_EQ(status["running"], true) << status.dump();
    EXPECT_FALSE(status["samples"].empty()) << status.dump();
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// Quitting while each kind of test runs: the test is stopped and its thread joined before the
// program ends, with status 0, nothing on standard error (a sanitizer's report included) and no
// test file left behind. The GPU kinds need an adapter this machine may not have.
TEST(Ui, QuitDuringEachKindOfTestEndsCleanly) {
  ScratchDirectory disk;
  const std::string folder = binary_path(disk.path());
  const std::string kinds[] = {
      R"({"kind":"cpu","seconds":600,"threads":1})",
      R"({"kind":"memory","seconds":600,"mib":16})",
      R"({"kind":"storage","seconds":600,"mib":8,"directory":)" + nlohmann::json(folder).dump() + "}",
      R"({"kind":"linpack","seconds":600,"threads":1})",
  };
  for (const std::string& test : kinds) {
    SCOPED_TRACE(test);
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = with_dashboard({"ui", "--no-open"}, [&](Dashboard& dashboard) {
      const HttpReply run = call(dashboard, "POST", "/api/run", test);
      ASSERT_EQ(run.status, 200u) << run.body;
      if (test.find("storage") != std::string::npos) {
        EXPECT_TRUE(disk.holds_temporary_files(dashboard.pid, 1));
      }
      nlohmann::json status;
      wait_until(
          [&] {
            status = nlohmann::json::parse(call(dashboard, "GET", "/api/status").body);
            return !status["samples"].empty();
          },
          20s, 20ms);
      EXPECT_EQ(status["running"], true) << status.dump();
      quit(dashboard);
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(disk.tree(), std::vector<std::string>{});
  }
}

TEST(Ui, AFolderScanThroughTheApi) {
  ScratchDirectory dir;
  const Outcome scanned = with_dashboard({"ui", "--no-open"}, [&](Dashboard& dashboard) {
    const HttpReply refused = call(dashboard, "POST", "/api/storage", R"({"directory":""})");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, "{\"error\":\"Chemin vide.\"}");
    const nlohmann::json request{{"directory", dir.path().string()}};
    const HttpReply scanning = call(dashboard, "POST", "/api/storage", request.dump());
    ASSERT_EQ(scanning.status, 200u) << scanning.body;
    const auto state = nlohmann::json::parse(body_once_idle(dashboard, "/api/storage", 10s, 50ms));
    EXPECT_EQ(state["listing"]["directory"], binary_path(std::filesystem::canonical(dir.path()))) << state.dump();
    quit(dashboard);
  });
  EXPECT_EQ(scanned.status, 0) << scanned.err;
}

TEST(Ui, HalfSentHeadsCannotKeepANewClientOut) {
  // The server keeps this many connections open at once.
  constexpr std::size_t cap = 64;
  constexpr std::size_t opened = 100;
  constexpr std::size_t fresh_clients = 3;
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [&](Dashboard& dashboard) {
    // More stalled connections than the cap, each in the middle of its head, opened one after
    // another: the server meets them oldest first.
    std::vector<std::unique_ptr<HttpClient>> stalled;
    for (std::size_t i = 0; i < opened; ++i) {
      stalled.push_back(std::make_unique<HttpClient>(dashboard.port));
      stalled.back()->send("GET /api/host HTTP/1.1\r\nHo");
    }
    std::this_thread::sleep_for(200ms);
    for (std::size_t i = 0; i < fresh_clients; ++i) {
      HttpClient fresh(dashboard.port);
      const auto started = std::chrono::steady_clock::now();
      fresh.send(dashboard.get("/api/host"));
      const auto reply = fresh.receive(5s);
      ASSERT_TRUE(reply) << "request " << i;
      EXPECT_EQ(reply->status, 200u);
      EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    // Each newcomer at the cap closed the stalled connection that had waited longest, and no
    // other: the closed ones are the oldest, one for each stalled connection over the cap and
    // one for the first fresh client, plus at most one for each later fresh client (whose
    // predecessor may still have been open). Every close came before a fresh client was
    // served, so it has reached its client by now.
    std::vector<bool> closed;
    for (const auto& client : stalled) closed.push_back(client->closed_by_server(20ms));
    const auto closed_count = static_cast<std::size_t>(std::count(closed.begin(), closed.end(), true));
    EXPECT_TRUE(std::is_partitioned(closed.begin(), closed.end(), [](bool c) { return c; }))
        << "a stalled connection was closed while an older one stayed open";
    EXPECT_GE(closed_count, opened - cap + 1);
    EXPECT_LE(closed_count, opened - cap + fresh_clients);
    // The newest stalled connection is still open and usable: its head completed, it is served.
    stalled.back()->send(dashboard.host().substr(2) + dashboard.token_header() + "\r\n");
    const auto completed = stalled.back()->receive(5s);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->status, 200u);
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(Ui, AContentLengthWithOnePlusSignIsAcceptedEndToEnd) {
  ScratchDirectory dir;
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [&](Dashboard& dashboard) {
    HttpClient client(dashboard.port);
    client.send("GET /api/host HTTP/1.1\r\n" + dashboard.host() + dashboard.token_header() + "Content-Length: +0\r\n\r\n");
    const auto host = client.receive();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->status, 200u) << host->body;
    EXPECT_TRUE(nlohmann::json::parse(host->body).contains("processor"));

    // A body announced as "+N" is read and reaches the route: the scan starts.
    const std::string body = nlohmann::json{{"directory", dir.path().string()}}.dump();
    client.send("POST /api/storage HTTP/1.1\r\n" + dashboard.host() + dashboard.token_header() +
                "Content-Type: application/json\r\nContent-Length: +" + std::to_string(body.size()) + "\r\n\r\n" +
                body);
    const auto started = client.receive();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 200u) << started->body;
    EXPECT_EQ(nlohmann::json::parse(started->body).value("running", false), true) << started->body;

    // The connection stayed usable after both.
    client.send(dashboard.get("/api/status"));
    const auto status = client.receive();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200u);
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(Ui, AWrongHostIsRefusedBeforeAnyFramingCheck) {
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [](Dashboard& dashboard) {
    const std::string wrong = "Host: localhost:" + std::to_string(dashboard.port) + "\r\n";
    const struct {
      std::string name;
      std::string raw;
      unsigned status;
    } cases[] = {
        {"malformed length", "GET /api/host HTTP/1.1\r\n" + wrong + "Content-Length: 1x\r\n\r\n", 403},
        {"two lengths", "POST /api/run HTTP/1.1\r\n" + wrong + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 403},
        {"chunked", "POST /api/run HTTP/1.1\r\n" + wrong + "Transfer-Encoding: chunked\r\n\r\n", 403},
        {"no Host, malformed length", "GET /api/host HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 403},
        {"unreadable field", "GET /api/host HTTP/1.1\r\n" + wrong + "Bad Header\r\n\r\n", 403},
        {"unreadable request line", "GET / HTTX/1.1\r\n" + wrong + "\r\n", 403},
        {"over-long head", "GET / HTTP/1.1\r\n" + wrong + "X: " + std::string(20000, 'a') + "\r\n\r\n", 403},
        {"right Host, malformed length", "GET /api/host HTTP/1.1\r\n" + dashboard.host() + "Content-Length: 1x\r\n\r\n", 400},
        {"right Host, unreadable field", "GET /api/host HTTP/1.1\r\n" + dashboard.host() + "Bad Header\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
      HttpClient client(dashboard.port);
      client.send(c.raw);
      const auto reply = client.receive(3s);
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->status, c.status) << c.name;
      EXPECT_EQ(reply->body, c.status == 403 ? "{\"error\":\"Adresse locale requise.\"}"
                                             : "{\"error\":\"Format de requête non pris en charge.\"}")
          << c.name;
      EXPECT_TRUE(client.closed_by_server(3s)) << c.name;
    }
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// The resident memory of a process, in bytes.
std::uint64_t resident_bytes(pid_t pid) {
  std::istringstream status(file_text("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  throw std::runtime_error("no VmRSS for " + std::to_string(pid));
}

// Whether the process runs with a sanitizer's run-time library, whose allocator holds freed
// memory back (in quarantine, with its shadow): its resident size then tells little of what is
// still in use.
bool runs_sanitized(pid_t pid) {
  const std::string maps = file_text("/proc/" + std::to_string(pid) + "/maps");
  return maps.find("/libasan.so") != std::string::npos || maps.find("/libtsan.so") != std::string::npos;
}

// Scans `directory` to the end and returns the finished scan's reply body.
std::string scanned_listing(const Dashboard& dashboard, const std::filesystem::path& directory) {
  const nlohmann::json request{{"directory", directory.string()}};
  const HttpReply started = call(dashboard, "POST", "/api/storage", request.dump());
  if (started.status != 200) throw std::runtime_error("the scan did not start: " + started.body);
  return body_once_idle(dashboard, "/api/storage", 20s, 20ms);
}

// Each idle connection received a listing of its own: every scan makes a new listing text and
// the dashboard lets go of the one before, so only a connection that kept the reply it wrote
// would keep that text alive. (The HTTP server's unit test sees each body freed directly, in
// every build.)
TEST(Ui, IdleConnectionsDoNotKeepTheRepliesTheyReceived) {
  SKIP_UNDER_WINE("the resident size is read from the Linux process");
  ScratchDirectory dir;
  // About 1.3 MB of listing: 5,000 files with 200-byte names.
  for (int i = 0; i < 5000; ++i) {
    std::string name = std::to_string(i);
    name.resize(200, 'n');
    std::ofstream(dir.path() / name).put('x');
  }
  constexpr int connections = 40;
  const Outcome outcome = with_dashboard({"ui", "--no-open"}, [&](Dashboard& dashboard) {
    if (runs_sanitized(dashboard.pid)) {
      quit(dashboard);
      GTEST_SKIP() << "a sanitizer's allocator keeps freed memory back, so the resident size cannot show it freed";
    }
    const std::string first = scanned_listing(dashboard, dir.path());
    ASSERT_GT(first.size(), 1'200'000u);
    ASSERT_EQ(nlohmann::json::parse(first)["listing"]["entries"].size(), 5000u);

    const std::uint64_t after_one = resident_bytes(dashboard.pid);
    std::vector<std::unique_ptr<HttpClient>> idle;
    for (int i = 0; i < connections; ++i) {
      const std::string listing = scanned_listing(dashboard, dir.path());
      ASSERT_EQ(listing.size(), first.size()) << i;
      idle.push_back(std::make_unique<HttpClient>(dashboard.port));
      idle.back()->send(dashboard.get("/api/storage"));
      const auto reply = idle.back()->receive(10s);
      ASSERT_TRUE(reply) << i;
      ASSERT_EQ(reply->body, listing) << i;
    }
    std::this_thread::sleep_for(200ms);
    const std::uint64_t after_all = resident_bytes(dashboard.pid);
    // Forty kept listings would be 52 MB more.
    EXPECT_LT(after_all, after_one + 16'000'000) << after_one << " then " << after_all;
    quit(dashboard);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

}  // namespace
}  // namespace zirtavo::testing
