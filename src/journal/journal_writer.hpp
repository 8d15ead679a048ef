#pragma once
// The run's journal: one compact JSON object per line, written as the run goes and made durable
// on the device, so that a run the machine does not survive (a freeze, a reboot, a power cut)
// still tells which test was running, for how long and what the last readings were.
//
// Lines, each with its "type" first and the wall-clock time "at_unix_ms":
//   journal       the format and its version, the program's version, the start, the command,
//                 the host, the machine's hardware identity when the run read it, the
//                 machine and boot that run it (null when the system does not say), and the
//                 planned tests;
//   test_started  the test's index in the planned list and the test;
//   sample        every sample the monitor takes, with the test's index and kind, and whether
//                 the test's row keeps it;
//   test_ended    the row without its samples, and the row's facts;
//   core_started  (per-core cycle) the round, the core, its logical processors, the pinned ones,
//                 and the tests the slot adds to the planned list;
//   core_ended    (per-core cycle) the round, the core and its verdict;
//   memory_phase  (full-memory test) the pass and phase under way, when they changed since the
//                 last sample;
//   memory_pass   (full-memory test) a pass that ended: its number, the bytes it verified and
//                 the wrong words found so far;
//   run_ended     the run's end as its report has it, the exit status, and who interrupted the
//                 run when someone did.
// Every line is forced to the device before the call that writes it returns, so a sample is
// durable before the next one is taken.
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
// Version 2 added the hardware identity to the header; version 3 the machine and boot to the
// header, the `kept` of each sample and the run's `ended_at_unix_ms` in its last line. Versions
// 1 and 2 are still read.
inline constexpr std::uint64_t journal_format_version = 3;
inline constexpr std::uint64_t oldest_journal_format_version = 1;

// The wall clock the writer reads for each line's time; the real one unless a test gives its own.
struct JournalClocks {
  std::function<std::uint64_t()> unix_ms;
};

// A listener that writes the journal. Its calls come from one thread at a time. A line that
// cannot be written or flushed (a full disk), or a journal found without its name after a flush
// (its folder removed), ends the journal with one message on `err`; the run goes on. A header
// that cannot be written is said at once, and the file, which holds nothing, is removed.
class JournalWriter final : public RunListener {
 public:
  // Creates the journal new at `path`: "Output already exists: " + path when anything is there,
  // else the system's error text + " at path " + the quoted path.
  static Result<std::unique_ptr<JournalWriter>> create(const std::filesystem::path& path, std::ostream& err,
                                                       JournalClocks clocks = {});

  void run_started(const RunRecord& record) override;
  void test_started(std::size_t index, const Test& test) override;
  void sample_taken(std::size_t index, Kind kind, const Sample& sample, bool kept) override;
  void test_ended(std::size_t index, const TestOutcome& outcome) override;
  void hardware_error(std::size_t index, const hardware::HardwareEvent& event) override;
  void run_ended(const RunRecord& record, int exit_status, std::optional<StopCause> stopped_by) override;

  // The per-core cycle's slots, around the tests that run on the core.
  void core_started(std::size_t round, const CoreUnderLoad& core, const std::vector<std::uint32_t>& pinned,
                    const std::vector<Test>& tests);
  void core_ended(std::size_t round, std::size_t core, std::string_view verdict);

  // The full-memory test's progress, between its samples.
  void memory_phase(std::uint64_t pass, std::string_view phase);
  void memory_pass(std::uint64_t pass, std::uint64_t verified_bytes, std::uint64_t error_count);

  // Whether a write or a flush failed, which ended the journal.
  bool stopped() const { return stopped_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  JournalWriter(platform::AppendFile file, std::filesystem::path path, std::ostream& err, JournalClocks clocks);
  void commit(const std::string& line);
  // Writes and flushes the line, then checks that the file still has its name: the reason
  // when one of them fails.
  std::optional<std::string> write_line(const std::string& line);
  void stop(const std::string& error);
  std::uint64_t now_ms() const;

  platform::AppendFile file_;
  std::filesystem::path path_;
  std::ostream& err_;
  JournalClocks clocks_;
  bool stopped_ = false;
};

// The journal's lines, as the writer makes them (with their final line feed).
std::string journal_first_line(const RunRecord& record, std::uint64_t at_unix_ms);
std::string journal_test_started_line(std::size_t index, const Test& test, std::uint64_t at_unix_ms);
std::string journal_sample_line(std::size_t index, Kind kind, const Sample& sample, bool kept,
                                std::uint64_t at_unix_ms);
std::string journal_test_ended_line(std::size_t index, const TestOutcome& outcome, std::uint64_t at_unix_ms);
std::string journal_core_started_line(std::size_t round, const CoreUnderLoad& core,
                                      const std::vector<std::uint32_t>& pinned, const std::vector<Test>& tests,
                                      std::uint64_t at_unix_ms);
std::string journal_core_ended_line(std::size_t round, std::size_t core, std::string_view verdict,
                                    std::uint64_t at_unix_ms);
std::string journal_hardware_error_line(std::size_t index, const hardware::HardwareEvent& event,
                                        std::uint64_t at_unix_ms);
std::string journal_memory_phase_line(std::uint64_t pass, std::string_view phase, std::uint64_t at_unix_ms);
std::string journal_memory_pass_line(std::uint64_t pass, std::uint64_t verified_bytes, std::uint64_t error_count,
                                     std::uint64_t at_unix_ms);
std::string journal_last_line(std::uint64_t ended_at_unix_ms, int exit_status, std::optional<StopCause> stopped_by,
                              std::uint64_t at_unix_ms);

}  // namespace zirtavo
