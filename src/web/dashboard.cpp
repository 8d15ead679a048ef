#include "web/dashboard.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "core/version.hpp"
#include "driver/output_file.hpp"
#include "driver/html_report.hpp"
#include "driver/report.hpp"
#include "driver/suite.hpp"
#include "core/path_text.hpp"
#include "core/thread_start.hpp"
#include "paths/browser_path.hpp"
#include "platform/thread_name.hpp"

namespace zirtavo::web {

namespace {

constexpr std::string_view no_report_message = "Aucun rapport disponible.";

// How long the end of the dashboard waits for a stopped test to end before leaving it.
constexpr std::chrono::milliseconds stop_wait{500};

// The inventory of the machine through `engine`.
Result<Host> detect_host(const Engine& engine) {
  auto opened = engine.open_monitor();
  if (!opened) return fail(opened.error());
  return engine.inventory(*opened->snapshot, opened->components.get());
}

// The body of "dashboard-test": the tests in order, each one's samples fed into `telemetry`,
// then the report. Only the cancel flag ends the list early; every test that runs leaves a row.
void run_tests(const Engine& engine, const std::vector<Test>& tests, const Host& host, std::uint64_t started_at_unix_s,
               bool check, Telemetry& telemetry, const std::atomic<bool>& cancel) {
  auto opened = engine.open_monitor();
  if (!opened) {
    telemetry.fail(opened.error());
    return;
  }

  RunRecord record;
  record.command = check ? RunCommand::dashboard_check : RunCommand::dashboard_run;
  record.planned = tests;
  Report& report = record.report;
  report.tool_version = program_version;
  report.started_at_unix_s = started_at_unix_s;
  report.host = host;

  const SampleObserver observer = [&telemetry](const Sample& sample) { telemetry.observe(sample); };
  const auto available_threads = static_cast<std::size_t>(host.available_threads);
  for (std::size_t index = 0; index < tests.size(); ++index) {
    if (index > 0 && cancel.load()) break;
    telemetry.begin_test(index + 1, tests[index]);
    TestOutcome outcome = engine.execute(tests[index], *opened->snapshot, opened->components.get(), cancel,
                                         available_threads, observer);
    if (outcome.row.status == Status::cancelled) outcome.facts.stopped_by = StopCause::stop_button;
    report.results.push_back(std::move(outcome.row));
    record.facts.push_back(std::move(outcome.facts));
  }
  record.ended_at_unix_ms = unix_time_ms();
  telemetry.finish(std::move(record));
}

}  // namespace

Dashboard::Dashboard(Engine engine)
    : engine_(std::move(engine)),
      scan_(engine_.lister),
      telemetry_(std::make_shared<Telemetry>(0, false)) {}

Dashboard::~Dashboard() {
  scan_.stop();
  if (cancel_) cancel_->store(true);
  if (!running()) return;
  // A test stops within moments once told; one stuck in the system (a write to a volume that
  // no longer answers) is left behind with what it owns, so quitting never hangs on it.
  const auto end = std::chrono::steady_clock::now() + stop_wait;
  while (!worker_end_->finished.load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (worker_end_->finished.load()) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

void Dashboard::tick() {
  scan_.collect();
  if (running() && worker_end_->finished.load()) join();
  if (checking_ && checking_->detection->outcome()) {
    const PendingCheck check = std::move(*checking_);
    checking_.reset();
    *check.reply = start_check(*check.detection->outcome());
  }
}

const std::optional<Result<Host>>& Dashboard::Detection::outcome() {
  if (!outcome_ && call_.ended()) {
    auto taken = call_.take_now();
    outcome_ = taken ? std::move(*taken) : Result<Host>(fail(Message(engine_crashed_message)));
  }
  return outcome_;
}

void Dashboard::join() {
  worker_.join();
  if (worker_end_->crashed) telemetry_->fail(Message(engine_crashed_message));
  worker_end_.reset();
  cancel_.reset();
}

std::optional<Reply> Dashboard::start(std::vector<Test> tests, Host host, bool check) {
  if (running() || checking_) return error(409, "Un test est d\u00e9j\u00e0 en cours.");
  if (scan_.running()) return error(409, "Une analyse du stockage est en cours.");
  const auto available_threads = static_cast<std::size_t>(host.available_threads);
  for (const Test& test : tests) {
    if (auto valid = test.validate(available_threads); !valid) return error(400, valid.error());
  }
  const auto started_at = engine_.clock();
  if (!started_at) return error(500, started_at.error());

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto telemetry = std::make_shared<Telemetry>(tests.size(), check);
  auto end = std::make_shared<WorkerEnd>();
  auto worker = start_thread([engine = engine_, tests = std::move(tests), host = std::move(host),
                              started_at = *started_at, check, telemetry, cancel, end] {
    platform::set_current_thread_name("dashboard-test");
    try {
      run_tests(engine, tests, host, started_at, check, *telemetry, *cancel);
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

Result<std::shared_ptr<Dashboard::Detection>> Dashboard::start_detection() const {
  auto call = DetachedCall<Result<Host>>::start([engine = engine_] {
    platform::set_current_thread_name("dashboard-detect");
    return detect_host(engine);
  });
  if (!call) return fail(call.error());
  return std::make_shared<Detection>(std::move(*call));
}

Answer Dashboard::detect() {
  // Requests that come while a detection runs wait for that one.
  if (!detecting_ || detecting_->outcome()) {
    auto started = start_detection();
    if (!started) return error(500, started.error());
    detecting_ = std::move(*started);
  }
  return LateReply([detection = detecting_]() -> std::optional<Reply> {
    const auto& outcome = detection->outcome();
    if (!outcome) return std::nullopt;
    if (!*outcome) return error(500, outcome->error());
    return json_reply(to_json(**outcome));
  });
}

Reply Dashboard::status() const {
  const EngineFlags flags{running(), cancel_ != nullptr && cancel_->load(), scan_.running()};
  try {
    return response("application/json", telemetry_->status(flags));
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
  if (auto refused = start({*test}, host, false)) return std::move(*refused);
  return status();
}

Answer Dashboard::check() {
  if (busy()) return error(409, "Une op\u00e9ration est d\u00e9j\u00e0 en cours.");
  auto detection = start_detection();
  if (!detection) return error(500, detection.error());
  auto reply = std::make_shared<std::optional<Reply>>();
  checking_ = PendingCheck{std::move(*detection), reply};
  return LateReply([reply] { return std::exchange(*reply, std::nullopt); });
}

Reply Dashboard::start_check(const Result<Host>& detected) {
  if (!detected) return error(500, detected.error());
  std::vector<Test> plan = check_plan(*detected);
  if (auto refused = start(std::move(plan), *detected, true)) return std::move(*refused);
  return status();
}

Reply Dashboard::stop() {
  if (cancel_) cancel_->store(true);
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
    std::string body;
    try {
      body = html_report(*record);
    } catch (const std::exception&) {
      return error(500, "Impossible de g\u00e9n\u00e9rer le rapport HTML.");
    }
    const std::string name = report_download_name(*report, platform::local_time(report->started_at_unix_s));
    return attachment(response("text/html; charset=utf-8", std::move(body)), name);
  }
  std::string body;
  try {
    body = csv_text(report->results);
  } catch (const std::exception&) {
    return error(500, "Impossible de g\u00e9n\u00e9rer le CSV.");
  }
  return attachment(response("text/csv; charset=utf-8", std::move(body)), "zirtavo-check.csv");
}

Reply Dashboard::scan(const std::optional<storage::ScanRequest>& request) {
  if (running() || checking_) return error(409, "Un diagnostic est en cours.");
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
