// The dashboard's per-core cycle: started like a run on the thread "dashboard-test", followed by
// the page through GET /api/cores (a grid of the cores, pending, running, passed or failed),
// stopped by the stop button like a run; its JSON and HTML documents downloaded once it ended.

#include <mutex>
#include <utility>

#include "core/thread_start.hpp"
#include "core/version.hpp"
#include "cores/cores_html.hpp"
#include "cores/cores_json.hpp"
#include "platform/thread_name.hpp"
#include "web/dashboard.hpp"

namespace zirtavo::web {

// Where the cycle stands, written by the test thread (as the cycle's listener) and read by the
// serving thread.
class CoresWatch final : public cores::CycleListener {
 public:
  CoresWatch(cores::CycleRequest request, Host host, std::uint64_t started_at_unix_s,
             std::shared_ptr<HardwareErrorTally> errors)
      : request_(std::move(request)),
        host_(std::move(host)),
        started_at_unix_s_(started_at_unix_s),
        errors_(std::move(errors)) {}

  // The journal of `ui --journal`, written on the test thread as the cycle goes.
  void journal_into(std::unique_ptr<JournalWriter> journal) {
    journal_ = std::move(journal);
    // With no journal the cycle goes on unchanged: the callbacks below test journal_ before
    // writing to it.
    if (journal_) journal_->run_started(record());
  }

  // The topology is read on the test thread; until then the grid is empty.
  void planned(const platform::CpuTopology& topology) {
    // The plan is worked out before the lock is taken, so a poll of the page does not wait for it.
    const auto plan = cores::plan_cores(topology, cores::PlanRequest{request_.cores, request_.order, request_.threads});
    const std::lock_guard lock(mutex_);
    topology_ = topology;
    // Topology and states are set under one lock and get the same length, which to_json() relies
    // on when it uses one index for both. With 8 cores and slots for cores 2 and 5, those two
    // become pending and the other six stay untested.
    states_.assign(topology.cores.size(), "untested");
    for (const cores::Slot& slot : plan.slots) states_[slot.core] = "pending";
  }
  // The state changes under the lock, and the processors are copied out there; the journal is
  // written after its release, so the serving thread does not wait for that writing.
  void slot_started(std::size_t round, const cores::Slot& slot, const std::vector<Test>& tests) override {
    std::vector<std::uint32_t> processors;
    {
      const std::lock_guard lock(mutex_);
      round_ = round;
      if (slot.core < states_.size()) states_[slot.core] = "running";
      if (slot.core < topology_.cores.size()) processors = topology_.cores[slot.core].processors;
    }
    if (journal_) journal_->core_started(round, CoreUnderLoad{slot.core, std::move(processors)}, slot.pinned, tests);
  }
  void part_started(std::size_t part, const Test& test) override {
    if (journal_) journal_->test_started(part, test);
  }
  void sample_taken(std::size_t part, Kind kind, const Sample& sample, bool kept) override {
    if (journal_) journal_->sample_taken(part, kind, sample, kept);
  }
  // The events reach the shared tally with or without a journal. That tally has a lock of its own,
  // so mutex_ is not taken here.
  void part_ended(std::size_t part, const TestOutcome& outcome) override {
    // The cycle tells the hardware's errors with each part's end.
    for (const hardware::HardwareEvent& event : outcome.facts.hardware_errors) {
      errors_->add(event);
      if (journal_) journal_->hardware_error(part, event);
    }
    errors_->add_sources(outcome.facts.error_sources);
    if (journal_) journal_->test_ended(part, outcome);
  }
  void slot_ended(const cores::SlotResult& result) override {
    if (journal_) journal_->core_ended(result.round, result.core, cores::json_name(result.verdict));
    const std::lock_guard lock(mutex_);
    if (result.core >= states_.size()) return;
    // A cancelled slot goes back to pending, the state planned() gave it, because it was cut short
    // without a verdict on the core.
    if (result.verdict == cores::Verdict::cancelled) {
      states_[result.core] = "pending";
    } else if (result.verdict != cores::Verdict::passed) {
      states_[result.core] = "failed";
    } else if (states_[result.core] != "failed") {
      states_[result.core] = "passed";
    }
  }
  void finish(cores::CycleResult result) {
    const int status = cores::exit_status(result, 130);
    // The journal gets its closing line and is released before the documents appear, so a page
    // that finds a document finds the journal already closed.
    if (journal_) {
      journal_->run_ended(record(), status, result.cancelled ? std::optional(StopCause::stop_button) : std::nullopt);
      journal_.reset();
    }
    const std::lock_guard lock(mutex_);
    // Both documents are set under one lock, so neither can be fetched before the other exists.
    // They are const and shared: a reader copies the pointer and keeps using it after the lock is
    // released.
    document_ = std::make_shared<const json::Record>(
        cores::to_json(cores::CoresDocument{request_, topology_, result, started_at_unix_s_, status}));
    page_ = std::make_shared<const std::string>(cores::cores_page(request_, topology_, result, record()));
  }

  json::Record to_json(bool running) const {
    const std::lock_guard lock(mutex_);
    json::Record out = json::Record::object();
    // finish() publishes the document before the thread sets its finished flag. Testing the
    // document too makes the cycle count as ended during that gap.
    out["running"] = running && !document_;
    out["round"] = round_;
    out["rounds"] = request_.rounds;
    json::Record grid = json::Record::array();
    for (std::size_t core = 0; core < states_.size(); ++core) {
      json::Record cell = json::Record::object();
      cell["core"] = core;
      json::Record processors = json::Record::array();
      for (const std::uint32_t processor : topology_.cores[core].processors) processors.push_back(processor);
      cell["logical_processors"] = processors;
      cell["state"] = states_[core];
      grid.push_back(cell);
    }
    out["cores"] = grid;
    out["document"] = document_ ? *document_ : json::Record(nullptr);
    return out;
  }

  // The run as the journal and the page tell it: the command, its start and the host.
  RunRecord record() const {
    // Reads const members and takes no lock: finish() calls this while it holds mutex_, and a
    // std::mutex must not be locked twice by one thread.
    RunRecord made;
    made.command = RunCommand::cores;
    made.report.tool_version = program_version;
    made.report.started_at_unix_s = started_at_unix_s_;
    made.report.host = host_;
    return made;
  }

  std::shared_ptr<const json::Record> document() const {
    const std::lock_guard lock(mutex_);
    return document_;
  }
  std::shared_ptr<const std::string> page() const {
    const std::lock_guard lock(mutex_);
    return page_;
  }

 private:
  // Guards topology_, states_, round_ and the two documents; the const members are read without
  // it.
  mutable std::mutex mutex_;
  const cores::CycleRequest request_;
  const Host host_;
  const std::uint64_t started_at_unix_s_;
  platform::CpuTopology topology_;
  std::vector<std::string> states_;
  std::size_t round_ = 0;
  std::shared_ptr<const json::Record> document_;
  std::shared_ptr<const std::string> page_;
  std::shared_ptr<HardwareErrorTally> errors_;
  // Touched by the test thread only.
  std::unique_ptr<JournalWriter> journal_;
};

Reply Dashboard::cores(const std::optional<cores::CycleRequest>& request, const Host& host) {
  if (!request) return error(400, "Requête de test cœur par cœur invalide.");
  if (busy()) return error(409, "Une op\u00e9ration est d\u00e9j\u00e0 en cours.");
  if (!engine_.cores || !engine_.topology) return error(500, engine_crashed_message);
  // Without a clock, or when it fails, the start is 0, and the journal name is derived from that
  // same value.
  const auto started = engine_.clock ? engine_.clock() : Result<std::uint64_t>(0);
  // Emptied before the thread exists, so no event of the new cycle can be wiped.
  hardware_errors_->begin_run(HardwareErrorTally::RunKind::cores);
  auto watch = std::make_shared<CoresWatch>(*request, host, started.value_or(0), hardware_errors_);
  const std::string journal_name = dashboard_journal_name(started.value_or(0));
  // Noted before the thread can create the file: journals() and journal_report() leave out the
  // names in this set, as this session's journal may still be growing.
  if (engine_.journal_folder) own_journals_.insert(journal_name);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto end = std::make_shared<WorkerEnd>();
  // The thread works on copies and shared pointers and holds no reference to the dashboard or to
  // the caller's request.
  auto worker = start_thread([engine = engine_, request = *request, watch, cancel, end, journal_name] {
    platform::set_current_thread_name("dashboard-test");
    try {
      auto opened = engine.open_monitor();
      auto topology = engine.topology();
      if (opened && topology) {
        watch->planned(*topology);
        watch->journal_into(open_dashboard_journal(engine.journal_folder, journal_name));
        // The whole cycle runs on this thread, calling back into watch, and finish() starts when
        // it has returned. The monitor in opened must live until then.
        watch->finish(
            engine.cores(request, *topology, *opened->snapshot, opened->components.get(), *cancel, watch.get()));
      } else {
        // finish() is not reached on this path: the document stays null and the downloads answer
        // 404.
        end->crashed = true;
      }
    } catch (...) {
      end->crashed = true;
    }
    // Set last, on the crashed paths too, so that crashed is settled once finished reads true.
    end->finished.store(true);
  });
  if (!worker) return error(500, worker.error());
  // The members change after the thread has started: if the start fails, the former cycle's
  // documents can still be downloaded.
  worker_ = std::move(*worker);
  worker_end_ = std::move(end);
  cancel_ = std::move(cancel);
  cores_ = std::move(watch);
  return cores_state();
}

Reply Dashboard::cores_state() const {
  if (!cores_)
    return json_reply(json::Record{{"running", false}, {"cores", json::Record::array()}, {"document", nullptr}});
  return json_reply(cores_->to_json(running()));
}

Reply Dashboard::cores_download(DownloadFormat format) const {
  if (format == DownloadFormat::html) {
    const auto page = cores_ ? cores_->page() : nullptr;
    if (!page) return error(404, "Aucun test cœur par cœur terminé.");
    return attachment(response("text/html; charset=utf-8", *page), "zirtavo-check-cores.html");
  }
  const auto document = cores_ ? cores_->document() : nullptr;
  if (!document) return error(404, "Aucun test cœur par cœur terminé.");
  return attachment(response("application/json", json::dump(*document, json::Layout::indented)),
                    "zirtavo-check-cores.json");
}

}  // namespace zirtavo::web
