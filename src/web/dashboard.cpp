#include "web/dashboard.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <exception>
#include <thread>
#include <string>
#include <system_error>
#include <utility>

#include "core/version.hpp"
#include "report/boot_stamp.hpp"
#include "report/output_file.hpp"
#include "report/html/html_report.hpp"
#include "report/html/html_selftest.hpp"
#include "journal/journal_writer.hpp"
#include "report/report.hpp"
#include "driver/disk_watch.hpp"
#include "driver/suite.hpp"
#include "core/path_text.hpp"
#include "core/thread_start.hpp"
#include "paths/browser_path.hpp"
#include "platform/local_time.hpp"
#include "platform/thread_name.hpp"
#include "web/report_download.hpp"

namespace zirtavo::web {

namespace {

constexpr std::string_view no_report_message = "Aucun rapport disponible.";

// How long the dashboard's destructor waits for what `finish` did not end before leaving it.
constexpr std::chrono::milliseconds stop_wait{500};

// The inventory of the machine through `engine`.
Result<Host> detect_host(const Engine& engine) {
  // The monitor is opened for this call alone and closed on return; a run opens its own, so the
  // two share no snapshot.
  auto opened = engine.open_monitor();
  if (!opened) return fail(opened.error());
  return engine.inventory(*opened->snapshot, opened->components.get());
}

}  // namespace

// The name of the journal of a dashboard run that starts at `started_at_unix_s`:
// zirtavo-check-<YYYYMMDD-HHMMSS>.jsonl in local time.
std::string dashboard_journal_name(std::uint64_t started_at_unix_s) {
  const auto local = platform::local_time(started_at_unix_s).value_or(platform::LocalTime{});
  char name[64];
  std::snprintf(name, sizeof name, "zirtavo-check-%04d%02d%02d-%02d%02d%02d.jsonl", local.year, local.month, local.day,
                local.hour, local.minute, local.second);
  return name;
}

// The journal of a dashboard run, `name` in the journal folder, or none: without a folder, or
// when it cannot be created (said on standard error; the run goes on).
std::unique_ptr<JournalWriter> open_dashboard_journal(const std::optional<std::filesystem::path>& folder,
                                                      const std::string& name) {
  if (!folder) return nullptr;
  auto created = JournalWriter::create(*folder / name, std::cerr);
  if (!created) {
    std::cerr << program_name << ": " << json::one_line(created.error()) << '\n';
    return nullptr;
  }
  return std::move(*created);
}

namespace {

// The body of "dashboard-test": the tests in order, each one's samples fed into `telemetry`,
// then the report. Only the cancel flag ends the list early; every test that runs leaves a row.
void run_tests(const Engine& engine, const std::vector<Test>& tests, const Host& host, std::uint64_t started_at_unix_s,
               const std::string& journal_name, bool check, Telemetry& telemetry, HardwareErrorTally& errors,
               const std::atomic<bool>& cancel) {
  auto opened = engine.open_monitor();
  if (!opened) {
    telemetry.fail(opened.error());
    return;
  }

  RunRecord record;
  record.command = check ? RunCommand::dashboard_check : RunCommand::dashboard_run;
  record.planned = tests;
  if (engine.hardware) record.hardware = engine.hardware();
  record.boot = boot_stamp(platform::boot_identity());
  Report& report = record.report;
  report.tool_version = program_version;
  report.started_at_unix_s = started_at_unix_s;
  report.host = host;

  std::unique_ptr<JournalWriter> journal = open_dashboard_journal(engine.journal_folder, journal_name);
  if (journal) journal->run_started(record);
  std::size_t current = 0;
  const SampleObserver observer = [&telemetry, &journal, &tests, &current](const Sample& sample, bool kept) {
    telemetry.observe(sample);
    if (journal) journal->sample_taken(current, tests[current].kind, sample, kept);
  };
  const HardwareErrorObserver errors_observer = [&errors, &journal, &current](const auto& found) {
    for (const hardware::HardwareEvent& event : found) {
      errors.add(event);
      if (journal) journal->hardware_error(current, event);
    }
  };
  const auto available_threads = static_cast<std::size_t>(host.available_threads);
  for (std::size_t index = 0; index < tests.size(); ++index) {
    if (index > 0 && cancel.load()) break;
    telemetry.begin_test(index + 1, tests[index]);
    current = index;
    if (journal) journal->test_started(index, tests[index]);
    const auto disk_watch = DiskWatch::before(tests[index], record.hardware ? &*record.hardware : nullptr);
    TestOutcome outcome = engine.execute(tests[index], *opened->snapshot, opened->components.get(), cancel,
                                         available_threads, observer, errors_observer);
    errors.add_sources(outcome.facts.error_sources);
    if (disk_watch) outcome.facts.disk_findings = disk_watch->after();
    if (outcome.row.status == Status::cancelled) outcome.facts.stopped_by = StopCause::stop_button;
    if (journal) journal->test_ended(index, outcome);
    report.results.push_back(std::move(outcome.row));
    record.facts.push_back(std::move(outcome.facts));
  }
  record.ended_at_unix_ms = unix_time_ms();
  if (journal) {
    // The statuses a command-line run would end with: 130 when stopped, 1 when a row did not pass.
    const bool stopped = cancel.load();
    int status = stopped ? 130 : 0;
    for (const ResultRow& row : report.results) status = status == 0 && row.status != Status::passed ? 1 : status;
    journal->run_ended(record, status, stopped ? std::optional(StopCause::stop_button) : std::nullopt);
  }
  telemetry.finish(std::move(record));
}

}  // namespace

Dashboard::Dashboard(Engine engine)
    : engine_(std::move(engine)),
      scan_(engine_.lister),
      telemetry_(std::make_shared<Telemetry>(0, false)),
      pending_check_view_(std::make_shared<Telemetry>(0, true)) {
  start_journal_look();
}

Dashboard::~Dashboard() {
  // A test stops within moments once told; one stuck in the system (a write to a volume that
  // no longer answers) is left behind with what it owns.
  if (finish(std::chrono::steady_clock::now() + stop_wait) || !worker_.joinable()) return;
  // A thread that ends just as it is detached can crash the Windows build's threads library
  // (see start_detached_thread): a thread of its own, born detached, joins it instead.
  auto left = std::make_shared<std::thread>(std::move(worker_));
  if (!start_detached_thread([left] { left->join(); })) left->detach();
}

bool Dashboard::finish(std::chrono::steady_clock::time_point deadline) {
  scan_.stop();
  if (cancel_) cancel_->store(true);
  if (checking_) {
    const PendingCheck check = std::move(*checking_);
    checking_.reset();
    *check.reply = status();
  }
  const auto wait_until_deadline = [deadline](const auto& ended) {
    while (!ended()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  bool ended = true;
  if (running()) {
    if (wait_until_deadline([this] { return worker_end_->finished.load(); })) {
      join();
    } else {
      ended = false;
    }
  }
  if (!scan_.wait_for_walks(deadline)) ended = false;
  for (const auto& detection : detections_) {
    if (!wait_until_deadline([&detection] { return detection->ended(); })) ended = false;
  }
  for (const auto& read_ended : reads_) {
    if (!wait_until_deadline(read_ended)) ended = false;
  }
  return ended;
}

void Dashboard::tick() {
  scan_.collect();
  if (running() && worker_end_->finished.load()) join();
  std::erase_if(detections_, [](const auto& detection) { return detection->ended(); });
  std::erase_if(reads_, [](const auto& read_ended) { return read_ended(); });
  if (checking_ && checking_->detection->outcome()) {
    const PendingCheck check = std::move(*checking_);
    checking_.reset();
    *check.reply = start_check(*check.detection->outcome());
  } else if (checking_ && std::chrono::steady_clock::now() - checking_->since >= engine_.detection_deadline) {
    // The detection is left to end on its own; what it finds then goes nowhere.
    *checking_->reply = error(500, detection_timeout_message);
    checking_.reset();
  }
}

// outcome_ is asked first, because by then the result has been taken out of call_.
bool Dashboard::Detection::ended() const { return outcome_.has_value() || call_.ended(); }

// The result is taken from the call once and kept, so several requests sharing a detection read
// the same answer. A call that ended with nothing to take becomes a failure carrying the crash
// message.
const std::optional<Result<Host>>& Dashboard::Detection::outcome() {
  if (!outcome_ && call_.ended()) {
    auto taken = call_.take_now();
    outcome_ = taken ? std::move(*taken) : Result<Host>(fail(Message(engine_crashed_message)));
  }
  return outcome_;
}

// Call this only once the worker is finished, or the serving thread blocks. The join comes first
// because crashed is a plain bool written by the worker. Dropping cancel_ also clears the stop
// request from the status.
void Dashboard::join() {
  worker_.join();
  if (worker_end_->crashed) telemetry_->fail(Message(engine_crashed_message));
  worker_end_.reset();
  cancel_.reset();
}

std::optional<Reply> Dashboard::start(std::vector<Test> tests, Host host, bool check) {
  if (running() || checking_) return error(409, "Un test est d\u00e9j\u00e0 en cours.");
  if (scan_.holds_the_disk()) return error(409, "Une analyse du stockage est en cours.");
  const auto available_threads = static_cast<std::size_t>(host.available_threads);
  for (const Test& test : tests) {
    if (auto valid = test.validate(available_threads); !valid) return error(400, valid.error());
  }
  const auto started_at = engine_.clock();
  if (!started_at) return error(500, started_at.error());

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto telemetry = std::make_shared<Telemetry>(tests.size(), check);
  auto end = std::make_shared<WorkerEnd>();
  std::string journal_name = dashboard_journal_name(*started_at);
  if (engine_.journal_folder) own_journals_.insert(journal_name);
  hardware_errors_->begin_run(HardwareErrorTally::RunKind::tests);
  auto worker = start_thread([engine = engine_, tests = std::move(tests), host = std::move(host),
                              started_at = *started_at, journal_name, check, telemetry, errors = hardware_errors_,
                              cancel, end] {
    platform::set_current_thread_name("dashboard-test");
    try {
      run_tests(engine, tests, host, started_at, journal_name, check, *telemetry, *errors, *cancel);
    } catch (...) {
      end->crashed = true;
    }
    end->finished.store(true);
  });
  if (!worker) return error(500, worker.error());

  worker_ = std::move(*worker);
  worker_end_ = std::move(end);
  cancel_ = std::move(cancel);
  telemetry_ = std::move(telemetry);
  return std::nullopt;
}

Result<std::shared_ptr<Dashboard::Detection>> Dashboard::start_detection() {
  auto call = DetachedCall<Result<Host>>::start([engine = engine_] {
    platform::set_current_thread_name("dashboard-detect");
    return detect_host(engine);
  });
  if (!call) return fail(call.error());
  auto detection = std::make_shared<Detection>(std::move(*call));
  // Listed here as well, so that finish can wait for a detection whose check was stopped or timed
  // out.
  detections_.push_back(detection);
  return detection;
}

Answer Dashboard::detect() {
  // Requests that come while a detection runs wait for that one.
  if (!detecting_ || detecting_->outcome()) {
    auto started = start_detection();
    if (!started) return error(500, started.error());
    detecting_ = std::move(*started);
  }
  // The reply holds its own reference, so it still gets its answer after detecting_ has moved on
  // to a newer detection.
  return LateReply([detection = detecting_]() -> std::optional<Reply> {
    const auto& outcome = detection->outcome();
    if (!outcome) return std::nullopt;
    if (!*outcome) return error(500, outcome->error());
    return json_reply(to_json(**outcome));
  });
}

Reply Dashboard::status() const {
  // A check waiting for its detection is running already, with no test yet.
  const EngineFlags flags{running() || checking_.has_value(), cancel_ != nullptr && cancel_->load(), scan_.running()};
  try {
    return response("application/json", (checking_ ? *pending_check_view_ : *telemetry_).status(flags));
  } catch (const std::exception&) {
    return error(500, "Impossible de g\u00e9n\u00e9rer la r\u00e9ponse.");
  }
}

Reply Dashboard::run(const std::optional<Test>& test, const Host& host) {
  if (!test) return error(400, "Param\u00e8tres de test invalides.");
  if (test->directory) {
    if (auto accepted = validate_browser_path(utf8_text(*test->directory)); !accepted) {
      return error(400, accepted.error());
    }
  }
  // A value from start is a refusal; nothing means the run has begun.
  if (auto refused = start({*test}, host, false)) return std::move(*refused);
  return status();
}

Answer Dashboard::check() {
  if (busy()) return error(409, "Une op\u00e9ration est d\u00e9j\u00e0 en cours.");
  auto detection = start_detection();
  if (!detection) return error(500, detection.error());
  auto reply = std::make_shared<std::optional<Reply>>();
  checking_ = PendingCheck{std::move(*detection), reply, std::chrono::steady_clock::now()};
  // Asked each turn, this gives nothing until the slot is filled, then hands the reply over once
  // and empties the slot.
  return LateReply([reply] { return std::exchange(*reply, std::nullopt); });
}

// A failed detection answers the waiting request with 500 and starts no test; otherwise the plan
// is made from the host just detected.
Reply Dashboard::start_check(const Result<Host>& detected) {
  if (!detected) return error(500, detected.error());
  std::vector<Test> plan = check_plan(*detected);
  if (auto refused = start(std::move(plan), *detected, true)) return std::move(*refused);
  return status();
}

// This only raises the flag and does not wait, so the status returned can still show the run as
// running until tick has joined it.
Reply Dashboard::stop() {
  if (cancel_) cancel_->store(true);
  if (checking_) {
    // The check never starts; its detection ends on its own and what it finds goes nowhere.
    const PendingCheck check = std::move(*checking_);
    checking_.reset();
    *check.reply = status();
  }
  return status();
}

Reply Dashboard::download(DownloadFormat format) const {
  // The stored report never changes, so it is written out without holding the telemetry lock.
  const std::shared_ptr<const RunRecord> record = telemetry_->record();
  if (!record) return error(404, no_report_message);
  const Report* report = &record->report;
  if (format == DownloadFormat::json) {
    std::string body;
    try {
      body = json::dump(to_json(*report), json::Layout::indented);
    } catch (const std::exception&) {
      return error(500, "Impossible de g\u00e9n\u00e9rer le JSON.");
    }
    return attachment(response("application/json", std::move(body)), "zirtavo-check.json");
  }
  if (format == DownloadFormat::html) {
    PageContext context;
    try {
      context = page_context(*record);
      // The session's self-test, when one ran, is part of the page handed over.
      if (const auto selftest = selftest_result()) context.sections.push_back(html_selftest_section(*selftest));
    } catch (const std::exception&) {
      return error(500, "Impossible de g\u00e9n\u00e9rer le rapport HTML.");
    }
    return html_report_download(*record, context);
  }
  std::string body;
  try {
    body = csv_text(report->results);
  } catch (const std::exception&) {
    return error(500, "Impossible de g\u00e9n\u00e9rer le CSV.");
  }
  return attachment(response("text/csv; charset=utf-8", std::move(body)), "zirtavo-check.csv");
}

// The conflict with a test is checked before the request itself, so a bad folder sent during a run
// gets 409, not 400.
Reply Dashboard::scan(const std::optional<storage::ScanRequest>& request) {
  if (running() || checking_) return error(409, "Un diagnostic est en cours.");
  // A scan left behind whose walk still goes refuses the new one (at most one such walk).
  if (!request) return error(400, "Dossier \u00e0 analyser invalide.");
  if (auto accepted = validate_browser_path(request->directory); !accepted) return error(400, accepted.error());
  if (auto refused = scan_.start(request->directory)) return std::move(*refused);
  return scan_.reply();
}

Reply Dashboard::scan_state() const { return scan_.reply(); }

Reply Dashboard::stop_scan() {
  scan_.stop();
  return scan_.reply();
}

}  // namespace zirtavo::web
