#pragma once
// The dashboard's test engine: it runs one test or the automatic check on the thread
// "dashboard-test" through the same `execute` as the command line, lets the page follow the run
// through a status object, stops it on request, keeps the report in memory for download, and
// owns the folder scan, which never runs beside a test. Every operation is called on the serving
// thread; the run thread shares only the `Telemetry` (behind its mutex) and the cancel flag.
// The inventory behind a detection or a check runs on a thread of its own, so the serving
// thread never waits for the machine (a volume whose server is gone may never answer): those
// routes answer later.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/detached_call.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "driver/driver.hpp"
#include "driver/host.hpp"
#include "driver/monitor.hpp"
#include "driver/selftest.hpp"
#include "storage/listing.hpp"
#include "web/answer.hpp"
#include "web/reply.hpp"
#include "web/storage_scan.hpp"
#include "web/live_telemetry.hpp"

namespace zirtavo::web {

class SelfTestWatch;

// What a run and a detection call into. The defaults are the real machine's; tests replace a
// part to provoke what a real machine does not give on demand (a failed probe, a crashed run).
struct Engine {
  std::function<Result<Monitor>()> open_monitor;
  std::function<TestOutcome(const Test&, platform::SystemSnapshot&, platform::ComponentList*,
                            const std::atomic<bool>&, std::size_t, const SampleObserver&)>
      execute;
  std::function<Result<std::uint64_t>()> clock;
  Lister lister;
  // The machine's description from the monitor's refreshed snapshot and components.
  std::function<Host(const platform::SystemSnapshot&, const platform::ComponentList*)> inventory;
  std::function<SelfTestResult(const SelfTestOptions&, platform::SystemSnapshot&, const std::atomic<bool>&,
                               const SelfTestProgress&)>
      selftest;
};

// The real machine's engine (web/machine_engine.cpp, which alone brings in the workloads and
// the readers of the machine).
Engine machine_engine();

// The message of a run thread that ended by an exception.
inline constexpr std::string_view engine_crashed_message =
    "Le moteur de test s\u2019est arr\u00eat\u00e9 de mani\u00e8re inattendue.";

enum class DownloadFormat { json, csv, html };

class Dashboard {
 public:
  explicit Dashboard(Engine engine = machine_engine());
  // A running test is told to stop and waited for a short while, then left; a running scan or
  // detection is left at once. Nothing left behind is ever joined.
  ~Dashboard();

  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  // One turn of the serving loop: collect a finished scan, join a finished run thread and start
  // the tests of a check whose detection has ended. Never waits for any of them.
  void tick();

  // Starts a run of `tests` on `host`. Nothing, or the error reply that refuses it.
  std::optional<Reply> start(std::vector<Test> tests, Host host, bool check);

  // The routes. Bodies arrive already read: nothing means the body was not a valid record.
  // The inventory is taken on a thread of its own; requests that come while it runs share it.
  Answer detect();                                                    // GET  /api/detect
  Reply status() const;                                               // GET  /api/status
  // A single test runs on `host`, the inventory taken at start-up.
  Reply run(const std::optional<Test>& test, const Host& host);      // POST /api/run
  // Refused at once when busy; otherwise answered once the detection has ended and the tests
  // have started (a run, a check or a scan asked for meanwhile is refused with 409).
  Answer check();                                                     // POST /api/check
  Reply stop();                                                       // POST /api/stop
  Reply download(DownloadFormat format) const;                        // GET  /api/report.json, .csv, .html
  Reply scan(const std::optional<storage::ScanRequest>& request);    // POST /api/storage
  Reply scan_state() const;                                           // GET  /api/storage
  Reply stop_scan();                                                  // POST /api/storage/stop
  // The self-test runs on the test thread like a run, refused the same way while anything runs
  // (web/dashboard_selftest.cpp).
  Reply selftest(const Host& host);                                   // POST /api/selftest
  Reply selftest_state() const;                                       // GET  /api/selftest
  // The last finished self-test, for the session's report; nothing before one has ended.
  std::shared_ptr<const SelfTestResult> selftest_result() const;

  // True from a successful start until the run thread has ended and been joined.
  bool running() const { return worker_.joinable(); }

 private:
  // What the run thread leaves behind when it ends.
  struct WorkerEnd {
    std::atomic<bool> finished{false};
    bool crashed = false;  // read only after the join
  };

  // A detection on its own thread, looked at from the serving thread only.
  class Detection {
   public:
    explicit Detection(DetachedCall<Result<Host>> call) : call_(std::move(call)) {}
    // The host or the message, once the detection has ended; never waits.
    const std::optional<Result<Host>>& outcome();

   private:
    DetachedCall<Result<Host>> call_;
    std::optional<Result<Host>> outcome_;
  };

  // A check waiting for its detection; `reply` receives the answer to the request.
  struct PendingCheck {
    std::shared_ptr<Detection> detection;
    std::shared_ptr<std::optional<Reply>> reply;
  };

  Result<std::shared_ptr<Detection>> start_detection() const;
  Reply start_check(const Result<Host>& detected);
  bool busy() const { return running() || scan_.running() || checking_.has_value(); }
  void join();

  Engine engine_;
  StorageScan scan_;
  std::shared_ptr<SelfTestWatch> selftest_;
  std::shared_ptr<Telemetry> telemetry_;
  std::thread worker_;
  std::shared_ptr<WorkerEnd> worker_end_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::shared_ptr<Detection> detecting_;
  std::optional<PendingCheck> checking_;
};

}  // namespace zirtavo::web
