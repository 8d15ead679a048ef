#pragma once
// The run's journal: one compact JSON object per line, written as the run goes and made durable
// on the device, so that a run the machine does not survive (a freeze, a reboot, a power cut)
// still tells which test was running, for how long and what the last readings were.
//
// Lines, each with its "type" first and the wall-clock time "at_unix_ms":
//   journal       the format and its version, the program's version, the start, the command,
//                 the host, the machine's hardware identity when the run read it, and the
//                 planned tests;
//   test_started  the test's index in the planned list and the test;
//   sample        every sample the monitor takes, with the test's index and kind;
//   test_ended    the row without its samples, and the row's facts;
//   run_ended     the exit status, and who interrupted the run when someone did.
// A journal without its run_ended line belongs to a run that ended abruptly.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/result.hpp"
#include "report/run_record.hpp"
#include "platform/append_file.hpp"

namespace zirtavo {

inline constexpr std::string_view journal_format = "zirtavo-check-journal";
// Version 2 added the hardware identity to the header; version 1 journals are still read.
inline constexpr std::uint64_t journal_format_version = 2;
inline constexpr std::uint64_t oldest_journal_format_version = 1;

// Samples are flushed when this long has passed since the last flush (the monitor samples about
// once a second); every other line is flushed at once.
inline constexpr std::chrono::milliseconds journal_flush_interval{900};

// The clocks the writer reads; the real ones unless a test gives its own.
struct JournalClocks {
  std::function<std::chrono::steady_clock::time_point()> steady;
  std::function<std::uint64_t()> unix_ms;
};

// A listener that writes the journal. Its calls come from one thread at a time. A line that
// cannot be written or flushed (a full disk, a removed folder) ends the journal with one message
// on `err`; the run goes on.
class JournalWriter final : public RunListener {
 public:
  // Creates the journal new at `path`: "Output already exists: " + path when anything is there,
  // else the system's error text + " at path " + the quoted path.
  static Result<std::unique_ptr<JournalWriter>> create(const std::filesystem::path& path, std::ostream& err,
                                                       JournalClocks clocks = {});

  void run_started(const RunRecord& record) override;
  void test_started(std::size_t index, const Test& test) override;
  void sample_taken(std::size_t index, Kind kind, const Sample& sample) override;
  void test_ended(std::size_t index, const TestOutcome& outcome) override;
  void hardware_error(std::size_t index, const hardware::HardwareEvent& event) override;
  void run_ended(const RunRecord& record, int exit_status, std::optional<StopCause> stopped_by) override;

  // Whether a write or a flush failed, which ended the journal.
  bool stopped() const { return stopped_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  JournalWriter(platform::AppendFile file, std::filesystem::path path, std::ostream& err, JournalClocks clocks);
  void commit(const std::string& line, bool flush_now);
  void stop(const std::string& error);
  std::uint64_t now_ms() const;

  platform::AppendFile file_;
  std::filesystem::path path_;
  std::ostream& err_;
  JournalClocks clocks_;
  bool stopped_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_flush_;
};

// The journal's lines, as the writer makes them (with their final line feed).
std::string journal_first_line(const RunRecord& record, std::uint64_t at_unix_ms);
std::string journal_test_started_line(std::size_t index, const Test& test, std::uint64_t at_unix_ms);
std::string journal_sample_line(std::size_t index, Kind kind, const Sample& sample, std::uint64_t at_unix_ms);
std::string journal_test_ended_line(std::size_t index, const TestOutcome& outcome, std::uint64_t at_unix_ms);
std::string journal_hardware_error_line(std::size_t index, const hardware::HardwareEvent& event,
                                        std::uint64_t at_unix_ms);
std::string journal_last_line(int exit_status, std::optional<StopCause> stopped_by, std::uint64_t at_unix_ms);

}  // namespace zirtavo
