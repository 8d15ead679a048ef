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
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/detached_call.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "driver/driver.hpp"
#include "report/host.hpp"
#include "driver/monitor.hpp"
#include "selftest/selftest.hpp"
#include "cores/core_cycle.hpp"
#include "memory_stress/stress_run.hpp"
#include "hardware/hardware.hpp"
#include "storage/listing.hpp"
#include "web/answer.hpp"
#include "web/background_read.hpp"
#include "web/journal_folder.hpp"
#include "journal/journal_writer.hpp"
#include "web/reply.hpp"
#include "web/storage_scan.hpp"
#include "web/live_telemetry.hpp"
#include "web/hardware_error_tally.hpp"

namespace zirtavo::web {

class SelfTestWatch;
class CoresWatch;
class MemoryStressWatch;

// What a run and a detection call into. The defaults are the real machine's; tests replace a
// part to provoke what a real machine does not give on demand (a failed probe, a crashed run).
struct Engine {
  std::function<Result<Monitor>()> open_monitor;
  // Tells the hardware's errors as each sample sees them.
  std::function<TestOutcome(const Test&, platform::SystemSnapshot&, platform::ComponentList*,
                            const std::atomic<bool>&, std::size_t, const SampleObserver&,
                            const HardwareErrorObserver&)>
      execute;
  std::function<Result<std::uint64_t>()> clock;
  Lister lister;
  // The machine's description from the monitor's refreshed snapshot and components.
  std::function<Host(const platform::SystemSnapshot&, const platform::ComponentList*)> inventory;
  std::function<SelfTestResult(const SelfTestOptions&, platform::SystemSnapshot&, const std::atomic<bool>&,
                               const SelfTestProgress&)>
      selftest;
  // The per-core cycle and the topology it reads (web/dashboard_cores.cpp).
  std::function<Result<platform::CpuTopology>()> topology;
  std::function<cores::CycleResult(const cores::CycleRequest&, const platform::CpuTopology&,
                                   platform::SystemSnapshot&, platform::ComponentList*, const std::atomic<bool>&,
                                   cores::CycleListener*)>
      cores;
  // The full-memory test (web/dashboard_memory_stress.cpp).
  std::function<memory_stress::StressOutcome(const memory_stress::Request&, platform::SystemSnapshot&,
                                             platform::ComponentList*, const std::atomic<bool>&, std::size_t,
                                             const SampleObserver&, const workload::MemoryStressProgress&)>
      memory_stress;
  // The machine's hardware identity for the run's HTML report; none when not given.
  std::function<hardware::Hardware()> hardware;

  // How long a check may wait for its detection of the machine.
  std::chrono::milliseconds detection_deadline = std::chrono::seconds(30);
  // The folder where each run or check writes its journal; none without `ui --journal`.
  std::optional<std::filesystem::path> journal_folder;
  // How long a request waits for a read off the serving thread: the look at the journal folder,
  // a journal's report, the hardware identity.
  std::chrono::milliseconds read_deadline = std::chrono::seconds(20);
};

// The real machine's engine (web/machine_engine.cpp, which alone brings in the workloads and
// the readers of the machine).
Engine machine_engine();

// The answer to a check whose detection did not end in time.
inline constexpr std::string_view detection_timeout_message =
    "La d\u00e9tection du mat\u00e9riel n\u2019a pas abouti dans le d\u00e9lai : le check n\u2019a pas d\u00e9marr\u00e9.";

// The message of a run thread that ended by an exception.
inline constexpr std::string_view engine_crashed_message =
    "Le moteur de test s\u2019est arr\u00eat\u00e9 de mani\u00e8re inattendue.";

// The name of the journal of a dashboard run that starts at `started_at_unix_s`, and the
// journal itself in the folder, or none: without a folder, or when it cannot be created (said on
// standard error; the run goes on).
std::string dashboard_journal_name(std::uint64_t started_at_unix_s);
std::unique_ptr<JournalWriter> open_dashboard_journal(const std::optional<std::filesystem::path>& folder,
                                                      const std::string& name);

enum class DownloadFormat { json, csv, html };

// The failure panel's reply for `record`: {"tests": [{index, kind, detail, facts: [{term, value}],
// advice: [sentences]}]}, one entry per test that failed or could not conclude.
json::Record advice_json(const RunRecord& record);

class Dashboard {
 public:
  explicit Dashboard(Engine engine = machine_engine());
  // Whatever `finish` has not ended is told to stop and waited for a short while, then left.
  // Nothing left behind is ever joined.
  ~Dashboard();

  // The end of the program: a running test, scan and pending check are told to stop, then the
  // test's thread is waited for and joined, and the scan's walk and the detections waited for,
  // until `deadline`. False when something is still running then (stuck in the system): the
  // caller ends the process at once rather than run destructors beside it. A deadline already
  // past only tells them to stop.
  bool finish(std::chrono::steady_clock::time_point deadline);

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
  // have started (a run, a check or a scan asked for meanwhile is refused with 409). While the
  // detection runs the status shows the check as running, with no test yet. A detection that
  // has not ended within the engine's detection deadline ends the check with a message.
  Answer check();                                                     // POST /api/check
  // Also cancels a pending check: it never starts, its request is answered with the status, and
  // a new check is accepted at once.
  Reply stop();                                                       // POST /api/stop
  Reply download(DownloadFormat format) const;                        // GET  /api/report.json, .csv, .html
  // For each test of the last finished run that failed or could not conclude: the facts of its
  // failure and what to do next, as the printable report says them (web/dashboard_advice.cpp).
  Reply advice() const;                                               // GET  /api/advice
  Reply scan(const std::optional<storage::ScanRequest>& request);    // POST /api/storage
  Reply scan_state() const;                                           // GET  /api/storage
  Reply stop_scan();                                                  // POST /api/storage/stop
  // The self-test runs on the test thread like a run, refused the same way while anything runs
  // (web/dashboard_selftest.cpp).
  Reply selftest(const Host& host);                                   // POST /api/selftest
  Reply selftest_state() const;                                       // GET  /api/selftest
  // The per-core cycle, refused the same way while anything runs; its grid and, once it ended,
  // its documents (web/dashboard_cores.cpp).
  Reply cores(const std::optional<cores::CycleRequest>& request, const Host& host);  // POST /api/cores
  Reply cores_state() const;                                                          // GET  /api/cores
  Reply cores_download(DownloadFormat format) const;  // GET /api/cores/report.json, .html
  // The full-memory test, refused the same way while anything runs; the pass and phase under way
  // and, once it ended, its documents (web/dashboard_memory_stress.cpp).
  Reply memory_stress(const std::optional<memory_stress::Request>& request, const Host& host);  // POST /api/memory-stress
  Reply memory_stress_state() const;                                                             // GET  /api/memory-stress
  Reply memory_stress_download(DownloadFormat format) const;  // GET /api/memory-stress/report.json, .html
  // The last finished self-test, for the session's report; nothing before one has ended.
  std::shared_ptr<const SelfTestResult> selftest_result() const;

  // The journals of the journal folder that stopped abruptly, looked for once, when the
  // dashboard starts, on a thread of its own; the journals this session writes are never among
  // them. Answered once the look has ended, or 500 after the read deadline. `seen` tells
  // whether a page has already shown them.
  Answer journals();                                                  // GET  /api/journals
  // A page has shown the notice: from now on the replies say `seen`.
  Reply journals_seen();                                              // POST /api/journals/seen
  // The HTML report of one of those journals, named by its file name, read and written on a
  // thread of its own. 400 for a name that no journal of the folder could have, 404 for one
  // that is not among them, 409 while the look has not ended or another report is being made.
  Answer journal_report(std::string_view name);                       // GET  /api/journals/<name>
  // The machine's hardware identity, read once on a thread of its own and kept for the session.
  Answer hardware();                                                  // GET  /api/hardware
  // The errors the hardware reported itself during the current or last run, check or per-core
  // cycle, and the sources watched (web/dashboard_hardware_errors.cpp).
  Reply hardware_errors() const;                                      // GET  /api/hardware-errors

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
    // Whether its thread has ended; never waits.
    bool ended() const;

   private:
    DetachedCall<Result<Host>> call_;
    std::optional<Result<Host>> outcome_;
  };

  // A check waiting for its detection; `reply` receives the answer to the request.
  struct PendingCheck {
    std::shared_ptr<Detection> detection;
    std::shared_ptr<std::optional<Reply>> reply;
    std::chrono::steady_clock::time_point since;
  };

  using JournalLook = BackgroundRead<Result<std::vector<AbruptJournal>>>;

  Result<std::shared_ptr<Detection>> start_detection();
  void start_journal_look();
  Reply start_check(const Result<Host>& detected);
  bool busy() const { return running() || scan_.holds_the_disk() || checking_.has_value(); }
  void join();

  Engine engine_;
  StorageScan scan_;
  std::shared_ptr<SelfTestWatch> selftest_;
  std::shared_ptr<CoresWatch> cores_;
  std::shared_ptr<MemoryStressWatch> memory_stress_;
  std::shared_ptr<Telemetry> telemetry_;
  // The hardware's errors of the current or last run; the run thread adds to it.
  std::shared_ptr<HardwareErrorTally> hardware_errors_ = std::make_shared<HardwareErrorTally>();
  // What the status shows while a check waits for its detection: a check with no test yet.
  std::shared_ptr<const Telemetry> pending_check_view_;
  std::thread worker_;
  std::shared_ptr<WorkerEnd> worker_end_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::shared_ptr<Detection> detecting_;
  std::optional<PendingCheck> checking_;
  // Every detection whose thread has not been seen to end, so that the end of the program can
  // wait for them.
  std::vector<std::shared_ptr<Detection>> detections_;
  // The look at the journal folder, or why it could not start.
  std::shared_ptr<JournalLook> journal_look_;
  std::optional<std::string> journal_look_failure_;
  bool journals_seen_ = false;
  // The names of the journals this session's runs write.
  std::set<std::string> own_journals_;
  // The journal report being made (at most one at a time) and when it was asked for.
  std::shared_ptr<BackgroundRead<Reply>> journal_report_;
  std::chrono::steady_clock::time_point journal_report_since_;
  std::shared_ptr<BackgroundRead<Reply>> hardware_read_;
  // Whether each read above (and the ones given up on) has ended, so that the end of the program
  // can wait for them.
  std::vector<std::function<bool()>> reads_;
};

}  // namespace zirtavo::web
