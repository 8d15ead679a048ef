#pragma once
// Reading a journal back into the run it tells, finished or not, and reading a saved JSON
// report the same way, so that one command makes the report of either.
//
// The reader is strict and bounded: every complete line must be the journal's own, in an order
// the writer can produce; a last line without its line feed (the machine stopped during the
// write) is ignored; lines longer than a limit and more kept samples than a limit are refused.
// A journal without its last line gives a run whose `abrupt` says where it stopped; the test
// that was running is its last row, cancelled, with the samples taken up to then.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "core/result.hpp"
#include "report/run_record.hpp"

namespace zirtavo {

struct JournalLimits {
  // The longest line accepted, its line feed excluded.
  std::size_t line_bytes = 1 << 20;
  // The most samples kept across the rows (after the same thinning as a run's report).
  std::size_t kept_samples = 250000;
};

// Reads a journal fed in pieces of any size. Every message names the line of the fault
// ("... at line 7" or "... at line 7 column 12").
class JournalReader {
 public:
  explicit JournalReader(JournalLimits limits = {});

  Result<void> add(std::string_view bytes);
  // The run as the complete lines tell it.
  Result<RunRecord> finish();

 private:
  Result<void> read_line(std::string_view line);
  Result<void> read_header(const json::Node& line);
  // One reader per line type after the header, each giving the line's time. A new type of line
  // is one more reader here and one more entry in read_line's dispatch.
  Result<std::uint64_t> read_test_started(const json::Node& line);
  Result<std::uint64_t> read_sample_line(const json::Node& line);
  Result<std::uint64_t> read_hardware_error_line(const json::Node& line);
  Result<std::uint64_t> read_test_ended(const json::Node& line);
  Result<std::uint64_t> read_run_ended(const json::Node& line);
  // A per-core cycle's core_started or core_ended line.
  Result<std::uint64_t> read_core_line(std::string_view type, const json::Node& line);
  // A full-memory test's memory_phase or memory_pass line.
  Result<std::uint64_t> read_memory_line(std::string_view type, const json::Node& line);

  // The test that is running: its index, the samples its row keeps so far, the highest
  // temperature of all its samples, and (for journals before version 3, which do not say which
  // samples the run kept) the keeping rule's state.
  struct RunningTest {
    std::size_t index = 0;
    std::vector<Sample> samples;
    std::optional<float> max_temperature;
    std::uint64_t next_keep_ms = 0;
    // The hardware's errors told during the test, for a test the journal does not see end.
    std::vector<hardware::HardwareEvent> errors;
  };

  JournalLimits limits_;
  std::string partial_;
  std::uint64_t line_number_ = 0;
  bool failed_ = false;
  bool has_header_ = false;
  bool ended_ = false;
  std::uint64_t format_version_ = 0;
  RunRecord record_;
  std::optional<RunningTest> running_;
  // The per-core cycle's slot that is running: its round and core.
  std::optional<std::size_t> running_round_;
  std::optional<CoreUnderLoad> running_core_;
  // The full-memory test's pass and phase under way, once its first phase line came.
  std::optional<MemoryStressAt> memory_at_;
  std::uint64_t memory_passes_done_ = 0;
  std::uint64_t memory_errors_ = 0;
  std::uint64_t kept_ = 0;
  std::uint64_t last_at_ms_ = 0;
};

// Whether `first_line` (the first line of a file, without its line feed) opens a journal.
bool looks_like_journal(std::string_view first_line);

// The message for a journal that holds no complete line: an empty file, or one cut inside its
// header.
inline constexpr std::string_view journal_without_header =
    "The program or the machine stopped before the journal's first line was on the disk";

// The whole text of a journal.
Result<RunRecord> read_journal_text(std::string_view text, JournalLimits limits = {});

// A saved JSON report as a run: its rows are the planned tests, without facts.
Result<RunRecord> read_report_text(std::string_view text);

// Reads the file at `path`: a journal (streamed, of any length) or a saved JSON report (at most
// 256 MiB). Messages start with the path as typed.
Result<RunRecord> read_run_file(const std::filesystem::path& path, JournalLimits limits = {});

}  // namespace zirtavo
