/*
 * Runs tests and reports on them, from a single test up to a whole command-line run. The execute
 * functions lead to execute_prepared, which checks the temperature, prepares the work, starts it
 * on a thread of its own and watches it from the calling thread through monitor_run. The two
 * threads meet at a start line and share a WorkControl, and the workload's outcome is read only
 * after the join. run_with_faults goes through a list of tests this way, with its outputs reserved
 * beforehand, then prints the report, saves the requested files and works out the exit status.
 */
#include "driver/driver.hpp"

#include <charconv>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "core/start_line.hpp"
#include "core/version.hpp"
#include "driver/disk_watch.hpp"
#include "driver/execute_faults.hpp"
#include "driver/execute_job.hpp"
#include "report/html/html_report.hpp"
#include "journal/journal_writer.hpp"
#include "driver/monitor.hpp"
#include "report/boot_stamp.hpp"
#include "hardware/error_records.hpp"
#include "platform/hardware_errors.hpp"
#include "report/output_file.hpp"
#include "report/report.hpp"
#include "telemetry/temperature.hpp"
#include "platform/interrupt.hpp"
#include "platform/thread_name.hpp"
#include "core/thread_start.hpp"
#include "core/work_control.hpp"
#include "workload/workload.hpp"

namespace zirtavo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto first_sample_at = std::chrono::milliseconds(300);
constexpr auto sample_interval = std::chrono::seconds(1);
// The monitor wakes at this pace, so a cancel, the end of the work or a due sample is noticed up
// to about 40 ms late, plus the time a sample takes.
constexpr auto poll_interval = std::chrono::milliseconds(40);

// Rounds down, so 1999.9 ms gives 1999. The duration must not be negative, since the unsigned cast
// would turn it into a huge number.
std::uint64_t whole_milliseconds(Clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Writes one decimal whatever the locale, such as 90.0. The largest finite float has 39 digits
// before the point, so the buffer has room and the result needs no check.
std::string limit_detail(float reading) {
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(reading), std::chars_format::fixed, 1);
  return "CPU temperature reached " + std::string(buffer, written.ptr) + " \u00B0C";
}

// What the worker thread hands back: nothing yet, success, or the workload's message.
// A thread that throws only raises `panicked`: its message is made after the join, so the
// handler itself cannot fail.
struct WorkerOutcome {
  // Atomic because the monitor polls it while the worker runs. The other two fields are plain and
  // may be read only after the join.
  std::atomic<bool> finished{false};
  Result<void> result;
  bool panicked = false;
};

// Who stopped a command-line run: a closed console (SIGHUP) or Ctrl-C and the other signals.
StopCause interrupt_cause() {
  // By the shell's convention a signal's exit status is 128 plus its number, and SIGHUP is 1.
  constexpr int hangup_status = 129;
  return platform::interrupted_exit_status() == hangup_status ? StopCause::console_closed : StopCause::interrupt;
}

// A failed test or one with too little work does not stop the list: the tests after it can still
// tell something. The caller may override this with `continue_after_skip`.
bool stops_the_list(Status status) {
  return status == Status::cancelled || status == Status::temperature_limit || status == Status::unavailable;
}

}  // namespace

// A limit set on the test demands a sensor, because it could not be kept without one. A power test
// without its own limit gets 90 degrees, applied when a sensor answers, and still runs when none
// does. Any other test has no guard.
std::optional<TemperatureGuard> temperature_guard(const Test& test) {
  if (test.max_temp_c) return TemperatureGuard{*test.max_temp_c, true};
  if (test.kind == Kind::power) return TemperatureGuard{90.0f, false};
  return std::nullopt;
}

namespace {

// Samples the machine while the workload runs, until it ends, the time is up, the user
// cancels or a temperature rule stops the test; decides the row's status on the way.
// The steady clock and a real sleep, unless a test gave its own.
struct RunClock {
  // Held by reference, so the faults must outlive the clock. `now` and `sleep` are replaced
  // separately; with a false `now`, time has to move on by itself or through the given `sleep`, or
  // the loop would not reach its end.
  const ExecuteFaults& faults;
  Clock::time_point now() const { return faults.now ? faults.now() : Clock::now(); }
  void sleep(Clock::duration pause) const {
    if (faults.sleep) {
      faults.sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
};

// Runs on the caller's thread while the workload runs on its own. It leaves the loop without
// stopping the workload, which the caller does next, and reports its decision through `row` and
// `facts`.
void monitor_run(const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                 const std::atomic<bool>& cancel, const SampleObserver& observer, const RunClock& clock,
                 Clock::time_point start, const std::atomic<bool>& finished, WorkControl& control, ResultRow& row,
                 RowFacts& facts, hardware::ErrorWatch* errors, const HardwareErrorObserver& errors_observer) {
  const auto guard = temperature_guard(test);
  const auto stride = report_stride(test.seconds);
  Clock::duration next_sample = first_sample_at;
  // Zero makes the first sample a kept one, so even a short run that reaches it has a sample in
  // its row.
  Clock::duration next_keep = Clock::duration::zero();
  while (!finished.load()) {
    const auto elapsed = clock.now() - start;
    if (elapsed >= next_sample) {
      Sample current = sample(snapshot, components, start, [&clock] { return clock.now(); }, control);
      if (errors != nullptr) {
        const auto found = errors->sample();
        if (!found.empty() && errors_observer) errors_observer(found);
      }
      // Raises the highest temperature seen, which starts from the reading made before the work. A
      // missing reading leaves it as it is.
      if (current.cpu_temperature_c &&
          (!facts.max_cpu_temperature_c || *current.cpu_temperature_c > *facts.max_cpu_temperature_c)) {
        facts.max_cpu_temperature_c = current.cpu_temperature_c;
      }
      if (guard) {
        // Reaching the limit exactly is enough to stop: with a limit of 90, a reading of 90.0 ends
        // the test and 89.9 does not.
        if (current.cpu_temperature_c && *current.cpu_temperature_c >= guard->limit_c) {
          row.status = Status::temperature_limit;
          row.detail = limit_detail(*current.cpu_temperature_c);
          facts.stopped_by = StopCause::temperature_limit;
        } else if (!current.cpu_temperature_c && guard->sensor_required) {
          row.status = Status::unavailable;
          row.detail = "CPU temperature sensor stopped reporting";
          facts.stopped_by = StopCause::sensor_lost;
        }
      }
      // Samples are taken about once a second, but the row keeps one per stride. With a stride of
      // 5 s and a first sample at 0.3 s, the next one kept is the first at or after 5.3 s; those
      // between reach the observer only.
      const bool kept = elapsed >= next_keep;
      // Must come before the push below, which moves the sample away.
      if (observer) observer(current, kept);
      if (kept) {
        row.samples.push_back(std::move(current));
        next_keep = elapsed + stride;
      }
      // Counted from this sample's own time rather than from its due time, so a late sample is not
      // followed by a burst to catch up.
      next_sample = elapsed + sample_interval;
    }
    // Comes after the temperature rules, so a cancel seen in the same pass wins over them and
    // clears their detail and cause.
    if (cancel.load()) {
      row.status = Status::cancelled;
      row.detail.reset();
      facts.stopped_by.reset();
      break;
    }
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // Whole seconds are rounded down, so a 10 s test runs until at least 10.0 s have passed. A
    // status other than passed means a temperature rule has just decided to stop.
    if (static_cast<std::uint64_t>(whole_seconds) >= test.seconds || row.status != Status::passed) break;
    clock.sleep(poll_interval);
  }
}

}  // namespace

ResultRow execute(const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                  const std::atomic<bool>& cancel, std::size_t available_threads, const SampleObserver& observer) {
  return execute_test(test, snapshot, components, cancel, available_threads, observer).row;
}

TestOutcome execute_test(const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                         const std::atomic<bool>& cancel, std::size_t available_threads,
                         const SampleObserver& observer) {
  return execute_test_with_faults(test, snapshot, components, cancel, available_threads, observer, ExecuteFaults{});
}

ResultRow execute_with_faults(const Test& test, platform::SystemSnapshot& snapshot,
                              platform::ComponentList* components, const std::atomic<bool>& cancel,
                              std::size_t available_threads, const SampleObserver& observer,
                              const ExecuteFaults& faults) {
  return execute_test_with_faults(test, snapshot, components, cancel, available_threads, observer, faults).row;
}

namespace {

// One test from its checks to its row, whatever prepares and runs its work.
TestOutcome execute_prepared(const Test& test, platform::SystemSnapshot& snapshot,
                             platform::ComponentList* components, const std::atomic<bool>& cancel,
                             std::size_t available_threads, const SampleObserver& observer,
                             const ExecuteFaults& faults, const JobPreparer& prepare,
                             std::shared_ptr<WorkerPlacement> placement,
                             const HardwareErrorObserver& errors_observer) {
  // The test's own count wins over the machine's.
  const std::size_t threads = test.threads.value_or(available_threads);
  TestOutcome outcome_record;
  ResultRow& row = outcome_record.row;
  RowFacts& facts = outcome_record.facts;
  row.configuration = test;
  row.status = Status::passed;
  row.work_unit = work_unit(test.kind);
  if (uses_threads(test.kind)) row.actual_threads = threads;
  WorkControl control;
  // Set before the thread exists, so the workers find their placement from the start.
  control.placement = std::move(placement);

  // Nothing has been prepared yet, so the row returns with its configuration and no elapsed time
  // or work.
  if (cancel.load()) {
    row.status = Status::cancelled;
    return outcome_record;
  }

  // The refreshes come first because the checks below read the temperature from the components and
  // `prepare` is given the memory this snapshot reports.
  snapshot.refresh_memory();
  snapshot.refresh_cpu_usage();
  if (components != nullptr) components->refresh();

  const auto guard = temperature_guard(test);
  {
    const auto reading = cpu_temperature(components);
    facts.temperature_guarded = guard.has_value();
    facts.temperature_sensor = reading.has_value();
    facts.max_cpu_temperature_c = reading;
    // A machine already at the limit is refused before any memory or file is prepared for the
    // work.
    if (guard && reading && *reading >= guard->limit_c) {
      row.status = Status::temperature_limit;
      row.detail = limit_detail(*reading);
      facts.stopped_by = StopCause::temperature_limit;
      return outcome_record;
    }
    if (guard && !reading && guard->sensor_required) {
      row.status = Status::unavailable;
      row.detail = "No identifiable CPU temperature sensor is available";
      return outcome_record;
    }
  }

  // Work that cannot be prepared makes the test unavailable, not failed, since nothing was
  // verified or found wrong.
  auto prepared = prepare(snapshot.available_memory_bytes());
  if (!prepared) {
    row.status = Status::unavailable;
    row.detail = prepared.error();
    return outcome_record;
  }
  row.actual_mib = prepared->actual_mib;
  const std::uint64_t minimum = prepared->minimum;

  // The worker and the monitor leave the barrier together, so the start instant is taken
  // just before the workload begins.
  StartLine start_line(2);
  WorkerOutcome outcome;
  // The thread refers to the start line, the outcome, the control and the faults in this frame.
  // The guard declared below is destroyed before the first three, so it joins the thread while
  // they still exist.
  auto started = start_thread([&start_line, &outcome, &control, &faults, job = std::move(prepared->run)]() mutable {
    start_line.arrive_and_wait();
    try {
      platform::set_current_thread_name("workload");
      if (faults.before_workload) faults.before_workload(control);
      outcome.result = job(control);
    } catch (...) {
      outcome.panicked = true;
    }
    // Set last, once the result or the panic is recorded, whichever way the job ended.
    outcome.finished.store(true);
  });
  // Must return before the start line is reached: with no second thread to arrive, waiting there
  // would not end.
  if (!started) {
    row.status = Status::unavailable;
    row.detail = std::move(started.error());
    return outcome_record;
  }
  // However the monitor below is left (an exception from a sample, the observer or the sample
  // list), the workload is stopped and joined before its thread object ends.
  struct StopAndJoin {
    std::thread& thread;
    WorkControl& control;
    ~StopAndJoin() {
      // On the normal path the thread was joined further down and this does nothing. Otherwise the
      // stop request goes first, or the join would wait for work that nobody has told to end.
      if (thread.joinable()) {
        control.request_stop();
        thread.join();
      }
    }
  } stop_and_join{*started, control};

  // The hardware's own error reports, from now on: what the system logged before is not this
  // test's.
  std::optional<hardware::ErrorWatch> errors;
  // Opened before the start instant, so the time this takes is not counted as part of the run.
  try {
    errors.emplace(faults.error_sources ? faults.error_sources() : platform::open_hardware_error_sources());
  } catch (const std::exception&) {
    // Without the watch the test runs as before; its facts then name no source.
  }

  const RunClock clock{faults};
  const auto start = clock.now();
  start_line.arrive_and_wait();
  try {
    monitor_run(test, snapshot, components, cancel, observer, clock, start, outcome.finished, control, row, facts,
                errors ? &*errors : nullptr, errors_observer);
  } catch (const std::exception& error) {
    // The test was not watched to its end; the samples taken so far stay in the row.
    control.request_stop();
    row.status = Status::unavailable;
    row.detail = std::string("Monitoring stopped: ") + error.what();
  }

  // The monitor may have left because time ran out, with the workload still going. After the join
  // the outcome and the parts can be read without a lock.
  control.request_stop();
  started->join();
  if (errors) {
    // Asked once more after the work has stopped, so that reports made since the last sample are
    // not missed.
    if (const auto found = errors->finish(); !found.empty() && errors_observer) errors_observer(found);
    facts.hardware_errors = errors->events();
    facts.error_sources = errors->sources();
  }

  // Taken after the join, because the work verified while the workload was stopping is counted
  // too; the rate below then uses the same span for both.
  const auto elapsed = clock.now() - start;
  row.elapsed_ms = whole_milliseconds(elapsed);
  row.verified_work = control.verified.load();
  for (const PartCount& part : control.parts) facts.parts.push_back(PartWork{part.kind, part.work_unit, part.verified});
  // Divides by the exact duration, not by the rounded milliseconds: 1200 units in 4 s give 300 per
  // second.
  row.work_per_second = static_cast<double>(row.verified_work) / std::chrono::duration<double>(elapsed).count();

  // Catches a cancel that came after the monitor's last look, for instance when the workload ended
  // at the same moment. A temperature stop keeps its own status.
  if (cancel.load() && row.status == Status::passed) {
    row.status = Status::cancelled;
  }
  // The order here sets which ending wins: an exception from the thread, then an error returned by
  // the workload, then a stop already recorded, and last the check for enough work. An error found
  // while a test was being cancelled therefore still counts as a failure.
  if (outcome.panicked) {
    row.status = Status::failed;
    row.detail = "Workload thread panicked";
  } else if (!outcome.result) {
    row.status = Status::failed;
    row.detail = outcome.result.error();
    // The failure is now what explains the row, so an earlier stop cause no longer applies.
    facts.stopped_by.reset();
    facts.failure = control.failure->facts();
    if (facts.failure && !facts.failure->elapsed_ms && !faults.now) {
      // Without a test's own clock, the monitor's start and the recording share the steady clock.
      const auto at = control.failure->recorded_at() - start;
      // A failure recorded before the start instant becomes 0, since the conversion cannot take a
      // negative duration.
      facts.failure->elapsed_ms = at > Clock::duration::zero() ? whole_milliseconds(at) : 0;
    }
  } else if (row.status == Status::passed && row.verified_work < minimum) {
    row.status = Status::insufficient_work;
    row.detail = "Duration ended before a full verification pass";
  }
  return outcome_record;
}

}  // namespace

TestOutcome execute_test_with_faults(const Test& test, platform::SystemSnapshot& snapshot,
                                     platform::ComponentList* components, const std::atomic<bool>& cancel,
                                     std::size_t available_threads, const SampleObserver& observer,
                                     const ExecuteFaults& faults, const HardwareErrorObserver& errors_observer) {
  return execute_placed_with_faults(test, snapshot, components, cancel, available_threads, observer, nullptr, faults,
                                    errors_observer);
}

TestOutcome execute_placed(const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                           const std::atomic<bool>& cancel, std::size_t available_threads,
                           const SampleObserver& observer, std::shared_ptr<WorkerPlacement> placement) {
  return execute_placed_with_faults(test, snapshot, components, cancel, available_threads, observer,
                                    std::move(placement), ExecuteFaults{});
}

TestOutcome execute_placed_with_faults(const Test& test, platform::SystemSnapshot& snapshot,
                                       platform::ComponentList* components, const std::atomic<bool>& cancel,
                                       std::size_t available_threads, const SampleObserver& observer,
                                       std::shared_ptr<WorkerPlacement> placement, const ExecuteFaults& faults,
                                       const HardwareErrorObserver& errors_observer) {
  // The same choice as in execute_prepared, so the thread count shown in the row is the one the
  // workload was prepared with.
  const std::size_t threads = test.threads.value_or(available_threads);
  // Captures this frame by reference, which holds because execute_prepared calls it before
  // returning.
  const JobPreparer prepare = [&](std::uint64_t available_memory) -> Result<PreparedJob> {
    auto workload = workload::prepare_with_adapters(test.kind, threads, test.mib, test.directory, available_memory,
                                                    faults.adapters);
    if (!workload) return fail(workload.error());
    PreparedJob job;
    job.actual_mib = workload->actual_mib();
    job.minimum = workload->minimum();
    // The workload is moved into the run, which a copyable function holds through a pointer.
    auto held = std::make_shared<Workload>(std::move(*workload));
    // The run moves the workload out of the shared pointer, so it may be called once. It also
    // refers to the caller's faults, which must last as long as the job.
    job.run = [held, &faults](WorkControl& control) {
      return workload::execute_with_faults(std::move(*held), control, faults.faults);
    };
    return job;
  };
  return execute_prepared(test, snapshot, components, cancel, available_threads, observer, faults, prepare,
                          std::move(placement), errors_observer);
}

TestOutcome execute_job(const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                        const std::atomic<bool>& cancel, std::size_t available_threads,
                        const SampleObserver& observer, const JobPreparer& prepare) {
  // The temporary faults live until the whole return expression is done, so the references taken
  // to them hold during the run.
  return execute_prepared(test, snapshot, components, cancel, available_threads, observer, ExecuteFaults{}, prepare,
                          nullptr, {});
}

Result<int> run(const RunRequest& request, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                std::ostream& out, std::ostream& err) {
  return run_with_faults(request, snapshot, components, out, err, ExecuteFaults{});
}

// Returns an error when the request is refused, a setup step fails or an output could not be
// written, and an exit status otherwise. A test that fails is not an error here: it shows up as
// status 1.
Result<int> run_with_faults(const RunRequest& request, platform::SystemSnapshot& snapshot,
                            platform::ComponentList* components, std::ostream& out, std::ostream& err,
                            const ExecuteFaults& faults) {
  const std::size_t available_threads = static_cast<std::size_t>(request.host.available_threads);
  // The whole list is checked before the first test starts, so a mistake in the last one does not
  // surface after hours of work.
  for (const Test& test : request.tests) {
    if (auto valid = test.validate(available_threads); !valid) return fail(valid.error());
  }

  const Output& output = request.output;
  // Two outputs on one path would replace each other when saved, so each pair is compared before
  // anything runs.
  if (output.json && output.csv && same_output_path(*output.json, *output.csv)) {
    return fail("JSON and CSV must use distinct paths");
  }
  if (output.html && output.json && same_output_path(*output.html, *output.json)) {
    return fail("JSON and HTML must use distinct paths");
  }
  if (output.html && output.csv && same_output_path(*output.html, *output.csv)) {
    return fail("CSV and HTML must use distinct paths");
  }
  if (output.journal) {
    for (const auto& other : {output.json, output.csv, output.html}) {
      if (other && same_output_path(*other, *output.journal)) return fail("The journal must use a path of its own");
    }
  }

  // Ctrl-C is routed to the cancel flag before any temporary file exists, so an interrupt
  // can never leave one behind.
  std::atomic<bool> cancel{false};
  if (auto installed = platform::install_interrupt_handler(cancel); !installed) return fail(installed.error());
  struct Detach {
    std::atomic<bool>& flag;
    // The handler refers to the local flag. This object is declared after it and so destroyed
    // first, on each way out of the function.
    ~Detach() { platform::detach_interrupt_handler(flag); }
  } detach{cancel};

  // Outputs are opened before the tests, so a path that cannot be written ends the command at once
  // and not after the run. An output that was not asked for stays empty.
  auto json_output = open_output(output.json);
  if (!json_output) return fail(json_output.error());
  auto csv_output = open_output(output.csv);
  if (!csv_output) return fail(csv_output.error());
  auto html_output = open_output(output.html);
  if (!html_output) return fail(html_output.error());
  // The journal is created last, once every other check passed: it is the one output with its
  // name from the start.
  std::unique_ptr<JournalWriter> journal;
  if (output.journal) {
    auto created = JournalWriter::create(*output.journal, err);
    if (!created) return fail(created.error());
    journal = std::move(*created);
  }
  ListenerPair listeners(request.listener, journal.get());

  RunRecord record;
  record.command = request.command;
  // The full list, as the results can end earlier when a test stops the run.
  record.planned = request.tests;
  if (request.hardware != nullptr) record.hardware = *request.hardware;
  record.boot = boot_stamp(platform::boot_identity());
  Report& report = record.report;
  report.tool_version = program_version;
  report.started_at_unix_s = request.started_at_unix_s;
  report.host = request.host;
  RunListener* listener = listeners.active();
  if (listener != nullptr) listener->run_started(record);

  for (std::size_t index = 0; index < request.tests.size(); ++index) {
    const Test& test = request.tests[index];
    // Stays empty when nobody listens, which the monitor checks before calling it.
    SampleObserver observer;
    if (output.events || listener != nullptr) {
      observer = [&err, &output, listener, index, kind = test.kind](const Sample& sample, bool kept) {
        if (output.events) write_event(err, index, kind, sample);
        if (listener != nullptr) listener->sample_taken(index, kind, sample, kept);
      };
    }
    if (listener != nullptr) listener->test_started(index, test);
    // Has to be read before the test starts, as the baseline for the findings collected after it.
    const auto disk_watch = DiskWatch::before(test, request.hardware);
    HardwareErrorObserver errors_observer;
    if (listener != nullptr) {
      errors_observer = [listener, index](const std::vector<hardware::HardwareEvent>& found) {
        for (const auto& event : found) listener->hardware_error(index, event);
      };
    }
    TestOutcome outcome = execute_test_with_faults(test, snapshot, components, cancel, available_threads, observer,
                                                   faults, errors_observer);
    if (disk_watch) outcome.facts.disk_findings = disk_watch->after();
    // The driver's lower level leaves a cancelled row without a cause; only here is it known that
    // the flag was raised by a signal.
    if (outcome.row.status == Status::cancelled) outcome.facts.stopped_by = interrupt_cause();
    if (listener != nullptr) listener->test_ended(index, outcome);
    // Copied before the two moves below, which hand the outcome over to the record.
    const Status status = outcome.row.status;
    report.results.push_back(std::move(outcome.row));
    record.facts.push_back(std::move(outcome.facts));
    // `continue_after_skip` lets the list go on past an unavailable or overheated test, but a
    // raised cancel flag ends it regardless.
    if ((stops_the_list(status) && !request.continue_after_skip) || cancel.load()) break;
  }
  record.ended_at_unix_ms = unix_time_ms();

  // Read once, so that an interrupt arriving while files are saved does not change the status of
  // tests that had already finished.
  const bool interrupted = cancel.load();
  int status = 0;
  if (interrupted) {
    status = platform::interrupted_exit_status();
  } else {
    for (const ResultRow& row : report.results) {
      // Anything but a pass gives 1, including a test that was unavailable or did too little work.
      if (row.status != Status::passed) status = 1;
    }
  }

  // The report is printed first, as always; a failure to print (standard output closed, its
  // reader gone) still lets every requested file be saved, and then ends the command.
  const json::Record document = to_json(report);
  auto printed = print_json(out, document);
  std::optional<Message> failure;
  if (!printed) failure = printed.error();
  // Keeps the first failure and lets the other outputs still be tried. A file whose text could not
  // be written is not persisted.
  const auto save = [&failure](std::optional<OutputReservation>& output, const std::string& text) {
    if (!output) return;
    if (auto written = write_output(*output, text); !written) {
      if (!failure) failure = written.error();
      return;
    }
    if (auto saved = persist(std::move(*output)); !saved && !failure) failure = saved.error();
  };
  // The HTML page's id is taken from the saved JSON text, which is written once for both.
  std::string json_text;
  // Needed for the page alone too, since its id is computed from this text.
  if (*json_output || *html_output) json_text = json::dump(document, json::Layout::indented);
  if (*json_output) save(*json_output, json_text);
  if (*csv_output) save(*csv_output, csv_text(report.results));
  if (*html_output) {
    PageContext context = page_context(record);
    context.report_id = report_id(json_text);
    save(*html_output, html_report(record, context));
  }
  if (listener != nullptr) {
    // The listener is told 2 when an output failed, whatever the tests gave; the caller gets the
    // error message instead of a number.
    listener->run_ended(record, failure ? 2 : status, interrupted ? std::optional(interrupt_cause()) : std::nullopt);
  }
  if (failure) return fail(*failure);
  return status;
}

}  // namespace zirtavo
