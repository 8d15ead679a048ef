// A finished run's journal reports exactly as the run did: for each kind of test, a suite and the
// check plan, the report made from the journal (its JSON, CSV and printable page, the report id
// included) is the run's own, byte for byte, on a played clock whose samples fall a few
// milliseconds either side of the one-second boundaries, where the run's monitor and the
// samples' own times disagree on which samples to keep.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "driver/driver.hpp"
#include "driver/execute_faults.hpp"
#include "driver/suite.hpp"
#include "hardware/hardware.hpp"
#include "journal/journal_reader.hpp"
#include "journal/journal_writer.hpp"
#include "report/html/html_report.hpp"
#include "report/output_file.hpp"
#include "report/report.hpp"
#include "support/file_text.hpp"
#include "support/played_clock.hpp"
#include "support/scratch_folder.hpp"
#include "support/system_fakes.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::file_text;

// The machine's identity from a real firmware dump, so that the page has its hardware section.
hardware::Hardware dump_hardware() {
  std::ifstream in(fs::path(ZIRTAVO_FIXTURES) / "smbios" / "lenovo-thinkpad-t480.bin", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_GT(bytes.size(), 0x20u);
  platform::FirmwareReading reading;
  reading.tables = platform::FirmwareTables{bytes.substr(0, 0x20), {}, {}, {}, bytes.substr(0x20)};
  reading.uefi_boot = true;
  return hardware::assemble(reading, std::vector<platform::DriveFacts>{}, std::vector<hardware::GraphicsFacts>{},
                            "aucun pilote", false);
}

// The work-paced played clock, on which the monitor's refreshes take time: a reading of the
// clock at the same played instant as the one before (the sample's own time, read after the
// refreshes) is 0 to 29 ms later, by an amount that changes from sample to sample (a fixed
// sequence), while the monitor decides on the first reading. Samples then fall a few
// milliseconds either side of one second after the last kept one by their own times, though
// the monitor keeps them one second apart.
class UnevenClock {
 public:
  ExecuteFaults seams(AdapterPolicy adapters) {
    ExecuteFaults faults = paced_.seams();
    faults.adapters = adapters;
    faults.now = [this, played = faults.now] {
      const Clock::time_point at = played();
      if (at != instant_) {
        instant_ = at;
        refreshes_.reset();
        return at;
      }
      // Less than one pause of the monitor (40 ms): the clock never goes back.
      if (!refreshes_) {
        state_ = state_ * 1103515245u + 12345u;
        refreshes_ = std::chrono::milliseconds((state_ >> 16) % 30);
      }
      return at + *refreshes_;
    };
    return faults;
  }

 private:
  testing::WorkPacedClock paced_{std::chrono::milliseconds(5)};
  std::uint32_t state_ = 7;
  Clock::time_point instant_{};
  std::optional<Clock::duration> refreshes_;
};

struct Written {
  std::string out;
  std::string json;
  std::string csv;
  std::string html;
};

// What `report` makes of a run file: the printed report and the three documents.
Written report_of(const fs::path& journal) {
  auto record = read_run_file(journal);
  EXPECT_TRUE(record.has_value()) << record.error();
  if (!record) return {};
  const json::Record document = to_json(record->report);
  std::ostringstream out;
  EXPECT_TRUE(print_json(out, document).has_value());
  return {out.str(), json::dump(document, json::Layout::indented), csv_text(record->report.results),
          html_report(*record)};
}

// Whether the samples' own times would keep other samples than the run kept: the rule a reader
// without the journal's `kept` would apply.
bool times_disagree_with_the_run(const fs::path& journal) {
  std::ifstream in(journal);
  bool disagree = false;
  std::optional<std::size_t> test;
  std::uint64_t next_keep_ms = 0;
  for (std::string text; std::getline(in, text);) {
    const auto line = nlohmann::json::parse(text);
    if (line.at("type") == "test_started") {
      test = line.at("test_index").get<std::size_t>();
      next_keep_ms = 0;
    }
    if (line.at("type") != "sample") continue;
    const std::uint64_t elapsed = line.at("sample").at("elapsed_ms");
    const bool by_time = elapsed >= next_keep_ms;
    if (by_time) next_keep_ms = elapsed + 1000;
    if (by_time != line.at("kept").get<bool>()) disagree = true;
  }
  return disagree;
}

struct Case {
  const char* name;
  RunCommand command;
  std::vector<zirtavo::Test> tests;
  AdapterPolicy adapters = AdapterPolicy::hardware_only;
};

zirtavo::Test one(Kind kind, std::uint64_t seconds, std::optional<std::size_t> threads,
                  std::optional<std::uint64_t> mib, std::optional<fs::path> directory = std::nullopt) {
  return zirtavo::Test{kind, seconds, threads, mib, std::move(directory), {}};
}

// Runs each case with the three outputs and a journal in a folder of its own under `scratch`,
// expects the journal's report to be the run's own, and says whether, in any case, the samples'
// own times would have kept other samples than the run did.
bool expect_each_journal_reports_as_its_run(const fs::path& scratch, std::span<const Case> cases) {
  Host host;
  host.os = "Exemple OS";
  host.processor = "Processeur d'exemple";
  host.available_threads = 2;
  host.volumes = {Volume{"/", "ext4", 100, 50}};
  const hardware::Hardware hardware = dump_hardware();
  bool any_disagreement = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = scratch / c.name;
    fs::create_directory(folder);
    Output output;
    output.journal = folder / "run.jsonl";
    output.json = folder / "run.json";
    output.csv = folder / "run.csv";
    output.html = folder / "run.html";
    testing::FakeSnapshot snapshot;
    snapshot.total = std::uint64_t{16} << 30;
    snapshot.available = std::uint64_t{8} << 30;
    RunRequest request{c.tests, output, host, 1700000000, c.command == RunCommand::check, c.command};
    request.hardware = &hardware;
    UnevenClock clock;
    std::ostringstream out, err;
    auto status = run_with_faults(request, snapshot, nullptr, out, err, clock.seams(c.adapters));
    EXPECT_TRUE(status.has_value()) << status.error();
    if (!status) continue;
    EXPECT_EQ(err.str(), "");

    const Written from_journal = report_of(*output.journal);
    EXPECT_EQ(from_journal.out, out.str());
    EXPECT_EQ(from_journal.json, file_text(*output.json));
    EXPECT_EQ(from_journal.csv, file_text(*output.csv));
    EXPECT_EQ(from_journal.html, file_text(*output.html));
    // The page names the same report, whose id is the start of the saved JSON's SHA-256.
    const std::string id = report_id(file_text(*output.json));
    EXPECT_NE(from_journal.html.find("rapport " + id), std::string::npos);
    any_disagreement = any_disagreement || times_disagree_with_the_run(*output.journal);
  }
  return any_disagreement;
}

TEST(JournalReport, AFinishedRunsJournalReportsExactlyAsTheRunDid) {
  testing::Scratch scratch("zirtavo-journal-report-");
  std::vector<zirtavo::Test> check = check_plan(Host{});
  for (zirtavo::Test& test : check) {
    if (test.directory) test.directory = scratch.path;
  }
  const Case cases[] = {
      {"cpu", RunCommand::run, {one(Kind::cpu, 8, 1, {})}},
      {"cpu_ram", RunCommand::run, {one(Kind::cpu_ram, 3, 1, 8)}},
      {"linpack", RunCommand::run, {one(Kind::linpack, 3, 1, {})}},
      {"memory", RunCommand::run, {one(Kind::memory, 4, {}, 8)}},
      {"storage", RunCommand::run, {one(Kind::storage, 3, {}, 4, scratch.path)}},
      {"suite", RunCommand::suite, {one(Kind::cpu, 3, 1, {}), one(Kind::memory, 2, {}, 8)}},
      {"check", RunCommand::check, check},
  };
  // The clock did put samples where their own times and the run's monitor disagree, so the
  // equalities are not ones that re-deriving the kept samples from their times would give.
  EXPECT_TRUE(expect_each_journal_reports_as_its_run(scratch.path, cases));
}

// The kinds that load the Vulkan driver, in a test of their own: the VRAM test on the software
// driver (a test-only adapter policy admits it) and the power test, whose GPU part looks for a
// hardware adapter. The driver, unloaded before the process ends, is run without the leak
// checker.
TEST(GpuJournalReport, TheGpuKindsJournalsReportExactlyAsTheirRunsDid) {
  testing::Scratch scratch("zirtavo-journal-report-");
  const Case cases[] = {
      {"vram", RunCommand::run, {one(Kind::vram, 3, {}, 8)}, AdapterPolicy::admit_cpu_for_tests},
      {"power", RunCommand::run, {one(Kind::power, 2, 1, {})}},
  };
  expect_each_journal_reports_as_its_run(scratch.path, cases);
}

// A journal cut after any of its complete lines keeps exactly the samples the run had kept up to
// there: the kept samples of its finished tests, and those of the test that was running.
TEST(JournalReport, AnUnfinishedJournalKeepsWhatTheRunHadKeptUpToItsLastLine) {
  testing::Scratch scratch("zirtavo-journal-report-");
  Host host;
  host.available_threads = 2;
  const std::vector<zirtavo::Test> tests = {zirtavo::Test{Kind::cpu, 6, 1, {}, {}, {}},
                                            zirtavo::Test{Kind::cpu, 4, 1, {}, {}, {}}};
  Output output;
  output.journal = scratch.path / "run.jsonl";
  output.json = scratch.path / "run.json";
  testing::FakeSnapshot snapshot;
  UnevenClock clock;
  std::ostringstream out, err;
  auto status = run_with_faults(RunRequest{tests, output, host, 1700000000, false, RunCommand::suite}, snapshot,
                                nullptr, out, err, clock.seams(AdapterPolicy::hardware_only));
  ASSERT_TRUE(status.has_value()) << status.error();
  const auto report = nlohmann::json::parse(file_text(*output.json));
  const std::string text = file_text(*output.journal);
  std::size_t lines = 0;
  std::vector<std::size_t> samples_of_test(tests.size(), 0);
  std::optional<std::size_t> running;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    const auto line = nlohmann::json::parse(text.substr(start, end - start));
    ++lines;
    if (line.at("type") == "test_started") running = line.at("test_index").get<std::size_t>();
    if (line.at("type") == "sample" && line.at("kept").get<bool>()) ++samples_of_test.at(*running);
    if (line.at("type") == "test_ended") running.reset();
    SCOPED_TRACE("cut after line " + std::to_string(lines));
    const fs::path cut = scratch.path / ("cut-" + std::to_string(lines) + ".jsonl");
    std::ofstream(cut, std::ios::binary) << text.substr(0, end + 1);
    auto read = read_run_file(cut);
    ASSERT_TRUE(read.has_value()) << read.error();
    for (std::size_t index = 0; index < read->report.results.size(); ++index) {
      const auto& run_samples = report.at("results").at(index).at("samples");
      const auto& read_samples = read->report.results[index].samples;
      ASSERT_EQ(read_samples.size(), samples_of_test[index]);
      ASSERT_LE(read_samples.size(), run_samples.size());
      for (std::size_t s = 0; s < read_samples.size(); ++s) {
        EXPECT_EQ(read_samples[s].elapsed_ms, run_samples.at(s).at("elapsed_ms").get<std::uint64_t>());
      }
      if (index + 1 < read->report.results.size() || !running) EXPECT_EQ(read_samples.size(), run_samples.size());
    }
  }
  EXPECT_GT(lines, 10u);
}

// An empty journal and a journal cut at any byte of its header (the program or the machine
// stopped before the first line was on the disk) give one message, whatever the cut: through the
// file reader of the `report` command for a header without the hardware, and through the
// journal reader alone for one with it (every cut inside the hardware is the same kind of cut).
TEST(JournalReport, AHeaderCutAtEveryByteGivesOneMessage) {
  testing::Scratch scratch("zirtavo-journal-report-");
  RunRecord record;
  record.command = RunCommand::check;
  record.report.host.os = "Exemple OS";
  record.report.host.available_threads = 2;
  record.planned = check_plan(record.report.host);
  const std::string header = journal_first_line(record, 1700000000000);
  const fs::path path = scratch.path / "cut.jsonl";
  const auto write = [&path](std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  };
  for (std::size_t cut = 0; cut < header.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    write(std::string_view(header).substr(0, cut));
    auto read = read_run_file(path);
    ASSERT_FALSE(read.has_value());
    ASSERT_EQ(read.error(), path.string() + ": " + std::string(journal_without_header));
  }
  // The whole header is a journal of a run that stopped before its first test.
  write(header);
  auto read = read_run_file(path);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->abrupt.has_value());
  EXPECT_TRUE(read->report.results.empty());

  record.hardware = dump_hardware();
  const std::string with_hardware = journal_first_line(record, 1700000000000);
  ASSERT_GT(with_hardware.size(), header.size() + 1000);
  for (std::size_t cut = 0; cut < with_hardware.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of the header with the hardware");
    auto cut_read = read_journal_text(std::string_view(with_hardware).substr(0, cut));
    ASSERT_FALSE(cut_read.has_value());
    ASSERT_EQ(cut_read.error(), std::string(journal_without_header));
  }
}

}  // namespace
}  // namespace zirtavo
