// The dashboard's count of the hardware's own errors through the request pipeline: a real test
// runs beside a watch over a fixture tree of EDAC and PCIe AER counters, the test raises a memory
// module's counter while it runs, and the route counts it before the test ends, lists the event
// with its module after it, and starts again at nothing for the next run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "driver/execute_faults.hpp"
#include "platform/hardware_errors.hpp"
#include "support/fixture_tree.hpp"
#include "support/late_reply.hpp"
#include "support/raw_request.hpp"
#include "support/wait_until.hpp"
#include "web/pipeline.hpp"

namespace zirtavo::web {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::filesystem::path fixtures = std::filesystem::path(ZIRTAVO_FIXTURES) / "hardware-errors";
const std::string listen = "127.0.0.1:8123";
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";

Host test_host() {
  Host host;
  host.os = "Test OS";
  host.processor = "Test CPU";
  host.machine = "banc";
  host.logical_processors = 2;
  host.available_threads = 2;
  return host;
}

// The machine's engine whose tests watch the counters of `root` instead of this machine's.
Engine engine_watching(const std::filesystem::path& root) {
  Engine engine = machine_engine();
  engine.execute = [root](const zirtavo::Test& test, platform::SystemSnapshot& snapshot,
                          platform::ComponentList* components, const std::atomic<bool>& cancel, std::size_t threads,
                          const SampleObserver& observer, const HardwareErrorObserver& errors_observer) {
    ExecuteFaults faults;
    faults.error_sources = [root] { return platform::open_hardware_error_sources(root); };
    return execute_test_with_faults(test, snapshot, components, cancel, threads, observer, faults, errors_observer);
  };
  return engine;
}

class Server {
 public:
  explicit Server(Engine engine)
      : state(make_server_state(listen, Session(token, std::nullopt), test_host(), quit, std::move(engine))) {}

  Reply send(const std::string& method, const std::string& target, const std::string& body = {},
             bool with_token = true) {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: " + listen + "\r\n";
    if (with_token) raw += "X-Zirtavo-Token: " + token + "\r\n";
    if (!body.empty()) {
      raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    state.dashboard.tick();
    return testing::settle(handle_request(testing::raw_request(raw + "\r\n" + body), state, MonotonicClock::now()),
                           state.dashboard);
  }
  Json get(const std::string& target) {
    const Reply reply = send("GET", target);
    EXPECT_EQ(reply.status, 200u) << *reply.body;
    return Json::parse(*reply.body);
  }

  std::atomic<bool> quit{false};
  ServerState state;
};

const Json* source(const Json& errors, const std::string& name) {
  for (const Json& each : errors["sources"])
    if (each["name"] == name) return &each;
  return nullptr;
}

TEST(DashboardHardwareErrors, ARaisedModuleCounterIsCountedWhileTheTestRunsAndListedAfterIt) {
  testing::FixtureTree tree(fixtures);
  Server server(engine_watching(tree.root()));
  EXPECT_EQ(server.get("/api/hardware-errors"),
            Json::parse(R"({"run":"tests","count":0,"severity":null,"events":[],"sources":[]})"));
  // Like every route of the engine, it answers only the session.
  EXPECT_EQ(server.send("GET", "/api/hardware-errors", {}, false).status, 403u);

  const Reply started = server.send("POST", "/api/run", R"({"kind":"cpu","seconds":5,"threads":1})");
  ASSERT_EQ(started.status, 200u) << *started.body;
  // The watch took its baseline before the test's first sample.
  ASSERT_TRUE(testing::wait_until([&] { return !server.get("/api/status")["samples"].empty(); }, 10s));
  tree.write("sys/devices/system/edac/mc/mc0/ce_count", "8\n");
  tree.write("sys/devices/system/edac/mc/mc0/dimm1/dimm_ce_count", "3\n");

  bool running_when_counted = false;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        running_when_counted = server.get("/api/status")["running"].get<bool>();
        return server.get("/api/hardware-errors")["count"] == 3;
      },
      10s, 20ms));
  EXPECT_TRUE(running_when_counted) << "the count came only after the test";

  ASSERT_TRUE(testing::wait_until([&] { return !server.get("/api/status")["running"].get<bool>(); }, 20s, 20ms));
  const Json status = server.get("/api/status");
  EXPECT_EQ(status["result"]["status"], "passed");  // the row's status stays the workload's
  const Json errors = server.get("/api/hardware-errors");
  EXPECT_EQ(errors["count"], 3);
  EXPECT_EQ(errors["severity"], "corrected");
  ASSERT_EQ(errors["events"].size(), 1u) << errors.dump();
  const Json& event = errors["events"][0];
  EXPECT_EQ(event["source"], "edac");
  EXPECT_EQ(event["kind"], "memory");
  EXPECT_EQ(event["count"], 3);
  EXPECT_EQ(event["component"]["memory_module"], "CPU_SrcID#0_MC#0_Chan#1_DIMM#0");
  ASSERT_TRUE(event["unix_ms"].is_number());
  const Json* edac = source(errors, "edac");
  const Json* log = source(errors, "kernel_log");
  ASSERT_TRUE(edac && log) << errors.dump();
  EXPECT_TRUE((*edac)["watched"].get<bool>());
  // The fixture tree has no kernel log: not watched, and why.
  EXPECT_FALSE((*log)["watched"].get<bool>());
  EXPECT_NE((*log)["reason"].get<std::string>(), "");

  // The next run starts from nothing.
  ASSERT_EQ(server.send("POST", "/api/run", R"({"kind":"cpu","seconds":1,"threads":1})").status, 200u);
  const Json fresh = server.get("/api/hardware-errors");
  EXPECT_EQ(fresh["count"], 0);
  EXPECT_TRUE(fresh["events"].empty());
  EXPECT_TRUE(fresh["severity"].is_null());
  ASSERT_TRUE(testing::wait_until([&] { return !server.get("/api/status")["running"].get<bool>(); }, 20s, 20ms));
  EXPECT_EQ(server.get("/api/hardware-errors")["count"], 0);
}

}  // namespace
}  // namespace zirtavo::web
