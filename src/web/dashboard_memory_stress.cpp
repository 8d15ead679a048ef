// The dashboard's full-memory test: started like a run on the thread
// "dashboard-test", followed by the page through GET /api/memory-stress (the
// pass and phase under way), stopped by the stop button like a run; its JSON
// and HTML documents downloaded once it ended.

#include <mutex>
#include <utility>

#include "core/thread_start.hpp"
#include "core/version.hpp"
#include "memory_stress/stress_document.hpp"
#include "memory_stress/stress_html.hpp"
#include "memory_stress/stress_progress.hpp"
#include "platform/thread_name.hpp"
#include "report/html/html_report.hpp"
#include "report/report.hpp"
#include "web/dashboard.hpp"

namespace zirtavo::web {

namespace {

constexpr std::string_view nothing_finished = "Aucun test de la mémoire complète terminé.";

}  // namespace

// Where the test stands: the tracker is written by the workload's step, the
// journal by the test thread, the documents once at the end; the serving thread
// reads them under the lock.
class MemoryStressWatch {
 public:
  MemoryStressWatch(memory_stress::Request request, Host host, std::uint64_t started_at_unix_s)
      : request_(std::move(request)), host_(std::move(host)), started_at_unix_s_(started_at_unix_s) {}

  memory_stress::StressTracker& tracker() { return tracker_; }

  // The journal of `ui --journal`, written on the test thread as the test goes.
  void journal_into(std::unique_ptr<JournalWriter> journal) {
    journal_ = std::move(journal);
    if (!journal_) return;
    journal_->run_started(record());
    // The whole run is journalled as a single test, so the index is 0 here, in the samples and at
    // the end.
    journal_->test_started(0, memory_stress::driver_test(request_));
  }

  // The returned function keeps a plain pointer to this object, so the watch must outlive the
  // test; the test thread's shared pointer sees to that.
  SampleObserver observer() {
    return [this](const Sample& sample, bool kept) {
      if (!journal_) return;
      // Progress goes in ahead of the sample, so the journal shows where the test stood before the
      // measurement. written_ is carried from one call to the next.
      memory_stress::journal_progress(*journal_, tracker_, written_, true);
      journal_->sample_taken(0, Kind::memory, sample, kept);
    };
  }

  void finish(memory_stress::StressOutcome outcome) {
    // Set before the facts are copied into the record and before test_ended, so that the page and
    // the journal both name the stop button.
    if (outcome.test.row.status == Status::cancelled) outcome.test.facts.stopped_by = StopCause::stop_button;
    RunRecord made = record();
    made.report.results.push_back(outcome.test.row);
    made.facts.push_back(outcome.test.facts);
    made.ended_at_unix_ms = unix_time_ms();
    const bool stopped = outcome.test.row.status == Status::cancelled;
    // Cancelled is tested first: a stopped run gives 130, a passed one 0 and any other status 1,
    // so a run ended by the temperature limit gives 1.
    const int status = stopped ? 130 : outcome.test.row.status == Status::passed ? 0 : 1;
    if (journal_) {
      // Catches up on what the tracker gained since the last sample, before the line that closes
      // the test.
      memory_stress::journal_progress(*journal_, tracker_, written_, false);
      journal_->test_ended(0, outcome.test);
      // Unlike the record given to run_started, this one holds the result row, the facts and the
      // end time.
      journal_->run_ended(made, status, stopped ? std::optional(StopCause::stop_button) : std::nullopt);
      journal_.reset();
    }
    auto document = std::make_shared<const json::Record>(memory_stress::to_json(outcome, host_, started_at_unix_s_));
    PageContext context = page_context(made);
    // Added before html_report runs, as the page is rendered from this context.
    context.sections.push_back(memory_stress::html_stress_section(outcome));
    auto page = std::make_shared<const std::string>(html_report(made, context));
    // Both documents were built before this point, so a poll waits for two pointer moves and not
    // for the rendering. They appear together.
    const std::lock_guard lock(mutex_);
    document_ = std::move(document);
    page_ = std::move(page);
  }

  json::Record to_json(bool running) const {
    // Read once, so that the pass, the error count and the phase in one reply come from the same
    // reading.
    const memory_stress::StressPosition position = tracker_.position();
    const std::lock_guard lock(mutex_);
    json::Record out = json::Record::object();
    // The thread's finished flag is set after finish() returns; a document already present ends
    // the run for the page.
    out["running"] = running && !document_;
    out["seconds"] = request_.seconds.value_or(memory_stress::default_seconds);
    out["pass"] = position.pass;
    out["passes_done"] = position.passes_done;
    out["error_count"] = position.error_count;
    out["phases"] = workload::stress_phases.size();
    if (position.phase) {
      // The page counts phases from 1: the third entry of stress_phases is found at index 2 and
      // shown as phase_number 3.
      std::size_t index = 0;
      while (index < workload::stress_phases.size() && workload::stress_phases[index] != *position.phase) ++index;
      out["phase"] = workload::json_name(*position.phase);
      out["phase_number"] = index + 1;
      out["phase_text"] = memory_stress::phase_name(*position.phase);
    } else {
      // Without a current phase the three keys stay in the reply as null, so its shape does not
      // change.
      out["phase"] = nullptr;
      out["phase_number"] = nullptr;
      out["phase_text"] = nullptr;
    }
    out["document"] = document_ ? *document_ : json::Record(nullptr);
    return out;
  }

  // The run as the journal and the page tell it: one test of the memory kind.
  RunRecord record() const {
    // Built from const members, so both threads could call it without the lock.
    RunRecord made;
    made.command = RunCommand::memory_stress;
    made.planned = {memory_stress::driver_test(request_)};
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
  // Guards document_ and page_; the tracker is read outside it.
  mutable std::mutex mutex_;
  const memory_stress::Request request_;
  const Host host_;
  const std::uint64_t started_at_unix_s_;
  memory_stress::StressTracker tracker_;
  std::shared_ptr<const json::Record> document_;
  std::shared_ptr<const std::string> page_;
  // Touched by the test thread only.
  std::unique_ptr<JournalWriter> journal_;
  memory_stress::StressPosition written_;
};

Reply Dashboard::memory_stress(const std::optional<memory_stress::Request>& request, const Host& host) {
  if (!request) return error(400, "Requête de test de la mémoire complète invalide.");
  if (busy()) return error(409, "Une op\u00e9ration est d\u00e9j\u00e0 en cours.");
  if (!engine_.memory_stress) return error(500, engine_crashed_message);
  const auto available_threads = static_cast<std::size_t>(host.available_threads);
  // Checked before anything is started or noted, so a refused request leaves the former test and
  // its documents in place. The same thread count is later handed to the engine.
  if (auto valid = memory_stress::validate(*request, available_threads); !valid) return error(400, valid.error());
  const auto started = engine_.clock ? engine_.clock() : Result<std::uint64_t>(0);
  auto watch = std::make_shared<MemoryStressWatch>(*request, host, started.value_or(0));
  const std::string journal_name = dashboard_journal_name(started.value_or(0));
  // Noted before the file can exist, so that the list of abrupt journals leaves out the one this
  // session writes.
  if (engine_.journal_folder) own_journals_.insert(journal_name);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto end = std::make_shared<WorkerEnd>();
  // The closure owns copies of the engine and the request and shares the watch, so nothing in it
  // depends on the caller's references.
  auto worker =
      start_thread([engine = engine_, request = *request, watch, cancel, end, journal_name, available_threads] {
        platform::set_current_thread_name("dashboard-test");
        try {
          auto opened = engine.open_monitor();
          if (opened) {
            watch->journal_into(open_dashboard_journal(engine.journal_folder, journal_name));
            // The test runs to its end on this thread before finish() is entered. Meanwhile the
            // observer feeds the journal and progress() feeds the tracker that the page polls.
            watch->finish(engine.memory_stress(request, *opened->snapshot, opened->components.get(), *cancel,
                                               available_threads, watch->observer(), watch->tracker().progress()));
          } else {
            // No journal was opened and no document will come: the state shows a null document and
            // the downloads answer 404.
            end->crashed = true;
          }
        } catch (...) {
          end->crashed = true;
        }
        // Comes after crashed on each path, so a reader that sees finished does not miss a crash.
        end->finished.store(true);
      });
  if (!worker) return error(500, worker.error());
  // Reached once the thread runs; a failed start keeps the former watch and its documents.
  worker_ = std::move(*worker);
  worker_end_ = std::move(end);
  cancel_ = std::move(cancel);
  memory_stress_ = std::move(watch);
  return memory_stress_state();
}

Reply Dashboard::memory_stress_state() const {
  if (!memory_stress_) {
    return json_reply(json::Record{{"running", false}, {"pass", 0}, {"phase", nullptr}, {"document", nullptr}});
  }
  return json_reply(memory_stress_->to_json(running()));
}

Reply Dashboard::memory_stress_download(DownloadFormat format) const {
  if (format == DownloadFormat::html) {
    // Null before the first test, while one runs and after a crash. A stopped test still passes
    // through finish() and has its page.
    const auto page = memory_stress_ ? memory_stress_->page() : nullptr;
    if (!page) return error(404, nothing_finished);
    return attachment(response("text/html; charset=utf-8", *page), "zirtavo-check-memory-stress.html");
  }
  const auto document = memory_stress_ ? memory_stress_->document() : nullptr;
  if (!document) return error(404, nothing_finished);
  return attachment(response("application/json", json::dump(*document, json::Layout::indented)),
                    "zirtavo-check-memory-stress.json");
}

}  // namespace zirtavo::web
