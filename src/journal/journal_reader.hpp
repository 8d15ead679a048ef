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
  Result<void> end_running_row(const json::Node& line);

  JournalLimits limits_;
  std::string partial_;
  std::uint64_t line_number_ = 0;
  bool failed_ = false;
  bool has_header_ = false;
  bool ended_ = false;
  RunRecord record_;
  // The test that is running: its index, its samples kept so far and the keeping rule's state.
  std::optional<std::size_t> running_;
  std::vector<Sample> running_samples_;
  std::optional<float> running_max_temperature_;
  std::vector<hardware::HardwareEvent> running_errors_;
  std::uint64_t next_keep_ms_ = 0;
  std::uint64_t kept_ = 0;
  std::uint64_t last_at_ms_ = 0;
};

// Whether `first_line` (the first line of a file, without its line feed) opens a journal.
bool looks_like_journal(std::string_view first_line);

// The whole text of a journal.
Result<RunRecord> read_journal_text(std::string_view text, JournalLimits limits = {});

// A saved JSON report as a run: its rows are the planned tests, without facts.
Result<RunRecord> read_report_text(std::string_view text);

// Reads the file at `path`: a journal (streamed, of any length) or a saved JSON report (at most
// 256 MiB). Messages start with the path as typed.
Result<RunRecord> read_run_file(const std::filesystem::path& path, JournalLimits limits = {});

}  // namespace zirtavo
