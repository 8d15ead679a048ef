// The full-memory test as a user runs it: a short run with its outputs, its
// checks, Ctrl-C, and a bit held wrong from outside the process while it runs.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "schema_check.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {
namespace {

using nlohmann::json;

// The limit is asked of the program itself, through its info command, so the expected messages
// below follow the machine they run on. EXPECT is used because ASSERT cannot stand in a function
// that returns a value; after a failed run, parsing the output throws if it is not JSON.
std::uint64_t available_threads() {
  const Outcome info = run_binary({"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  return json::parse(info.out)["available_threads"].get<std::uint64_t>();
}

TEST(MemoryStress, AShortRunPassesAndStatesItsCoverage) {
  ScratchDirectory dir;
  // Ten percent is the smallest share the program accepts (9 is refused further down), which keeps
  // the run short. Two threads are asked for so that the split into slices can be checked.
  const Outcome outcome =
      run_binary({"memory-stress", "--percent", "10", "--passes", "1", "--threads", "2", "--json", "s.json", "--csv",
                  "s.csv", "--events", "--html", "s.html", "--journal", "s.jsonl"},
                 {.directory = dir.path()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The names come back sorted, so one comparison proves both that the four outputs exist and that
  // nothing else, such as a temporary file, was left beside them.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.csv", "s.html", "s.json", "s.jsonl"}));
  // The printed document has one character more than the saved one, its final line feed, which is
  // cut before comparing.
  EXPECT_EQ(file_text(dir.path() / "s.json"), outcome.out.substr(0, outcome.out.size() - 1));
  EXPECT_EQ(SchemaBatch()
                .memory_stress(outcome.out)
                .events(outcome.err)
                .journal(file_text(dir.path() / "s.jsonl"))
                .problems(),
            "");
  // The printable report carries the test's own section; the journal makes a report again.
  const std::string html = file_text(dir.path() / "s.html");
  // These texts are searched in the page's own language, French, accents included, so a change of
  // wording in the report must be made here too.
  EXPECT_NE(html.find("<h2>Test de la mémoire complète</h2>"), std::string::npos);
  EXPECT_NE(html.find("1 passe, 8 motifs"), std::string::npos);
  EXPECT_NE(html.find("Aucun mot faux."), std::string::npos);
  // The journal is the only input here, and its relative name is resolved in the same scratch
  // directory.
  const Outcome again = run_binary({"report", "s.jsonl"}, {.directory = dir.path()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(json::parse(again.out)["results"][0]["status"], "passed");
  // The journal's one pass line, before the test's end, with what the pass verified.
  std::istringstream journal_lines(file_text(dir.path() / "s.jsonl"));
  std::vector<json> passes;
  std::string journal_command;
  // Each journal line must be a JSON document by itself: a line cut short makes the parse throw,
  // which fails the test.
  for (std::string line; std::getline(journal_lines, line);) {
    const json parsed = json::parse(line);
    if (parsed["type"] == "journal") journal_command = parsed["command"];
    if (parsed["type"] == "memory_pass") passes.push_back(parsed);
    // Checked inside the loop because the order matters: when the end line is met, the single pass
    // line must already have been collected. A count after the loop could not tell which came
    // first.
    if (parsed["type"] == "test_ended") EXPECT_EQ(passes.size(), 1u) << "the pass line comes before the test's end";
  }
  EXPECT_EQ(journal_command, "memory_stress");
  // Fatal, since the lines below index the first element.
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0]["pass"], 1);
  EXPECT_EQ(passes[0]["error_count"], 0);

  const json document = json::parse(outcome.out);
  const json& row = document["results"][0];
  EXPECT_EQ(row["status"], "passed");
  EXPECT_EQ(row["work_unit"], "verified_bytes");
  EXPECT_EQ(row["actual_threads"], 2);
  EXPECT_EQ(row["configuration"]["passes"], 1);
  EXPECT_EQ(row["configuration"]["percent"], 10);
  const json& memory = document["memory_stress"];
  const auto reserved = memory["reserved_bytes"].get<std::uint64_t>();
  // A tenth of the available memory, in two slices of whole 2 MiB.
  EXPECT_GT(reserved, 0u);
  // The reservation is rounded down to whole slices, so it may fall short of the tenth but must
  // not exceed it.
  EXPECT_LE(reserved, memory["available_bytes_at_start"].get<std::uint64_t>() / 10);
  // One slice for each of the two threads; with slices of 512 MiB, for example, the reservation is
  // 1 GiB.
  EXPECT_EQ(reserved, 2 * memory["slice_bytes"].get<std::uint64_t>());
  EXPECT_EQ(memory["covered_bytes"], reserved);
  EXPECT_EQ(memory["passes"], 1);
  EXPECT_EQ(memory["error_count"], 0);
  // Every byte verified once per phase.
  EXPECT_EQ(row["verified_work"].get<std::uint64_t>(), 8 * reserved);
  // The total of eight times the reservation must also be spread evenly. With 1 GiB reserved, each
  // of the eight phases reports 1 GiB, and the single pass line reports 8 GiB.
  for (const json& phase : memory["phases"]) EXPECT_EQ(phase["verified_bytes"], reserved) << phase["phase"];
  EXPECT_EQ(passes[0]["verified_bytes"], 8 * reserved);
  // Shifting by 20 bits turns bytes into MiB: 1073741824 bytes give 1024.
  EXPECT_EQ(row["actual_mib"], reserved >> 20);
  const std::string coverage = memory["coverage"];
  // The figures depend on the machine, so only the shape is fixed: one decimal after a comma, a
  // whole percentage, then the pass and pattern counts.
  EXPECT_TRUE(std::regex_match(coverage, std::regex("[0-9]+,[0-9] Gio vérifiés sur [0-9]+,[0-9] Gio "
                                                    "installés \\([0-9]+ %\\), 1 passe, 8 motifs")))
      << coverage;
  // Locked where the system allowed, else said why.
  EXPECT_TRUE(memory["locked"].get<bool>() || memory["lock_refusal"].is_string());
}

// A run of three passes journals each pass and the phases under way between the samples, in the
// schema's lines.
TEST(MemoryStress, TheJournalTellsEveryPassAndThePhasesUnderWay) {
  ScratchDirectory dir;
  const Outcome outcome = run_binary({"memory-stress", "--percent", "10", "--passes", "3", "--threads", "2",
                                      "--journal", "s.jsonl"},
                                     {.directory = dir.path()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string journal = file_text(dir.path() / "s.jsonl");
  EXPECT_EQ(SchemaBatch().journal(journal).problems(), "");
  std::istringstream lines(journal);
  // Zero stands for no pass ended yet, so the first pass line must say 1.
  std::uint64_t last_pass = 0;
  std::size_t phase_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    const json parsed = json::parse(line);
    if (parsed["type"] == "memory_pass") {
      // Requiring exactly one more than the last pass rules out gaps, repeats and lines out of
      // order at once.
      EXPECT_EQ(parsed["pass"], last_pass + 1);
      last_pass = parsed["pass"];
    }
    if (parsed["type"] == "memory_phase") {
      ++phase_lines;
      // Once the line of pass 1 has been read, for example, phase lines must say 2 until the line
      // of pass 2 arrives.
      EXPECT_EQ(parsed["pass"], last_pass + 1) << "the pass under way follows the last that ended";
    }
  }
  const json document = json::parse(outcome.out);
  // The journal and the final document count the passes separately, so they are compared with each
  // other before the number asked for.
  EXPECT_EQ(last_pass, document["memory_stress"]["passes"].get<std::uint64_t>());
  EXPECT_EQ(last_pass, 3u);
  // Three passes over a tenth of the memory outlast the first sample taken while a phase runs.
  EXPECT_GE(phase_lines, 1u);
}

TEST(MemoryStress, RequestsOutsideTheRulesEndBeforeAnyTest) {
  const std::string threads = std::to_string(available_threads());
  // One thread above the limit is the smallest count that must be refused, whatever the machine.
  const std::string more = std::to_string(available_threads() + 1);
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Most values lie just outside their range, such as 9 and 96 for a share of 10 to 95, so a limit
  // moved by one is noticed.
  const Case cases[] = {
      {{"--percent", "9"}, "zirtavo-check: The memory share must be between 10 and 95 %\n"},
      {{"--percent", "96"}, "zirtavo-check: The memory share must be between 10 and 95 %\n"},
      {{"--seconds", "0"}, "zirtavo-check: Test duration must be between 1 and 86400 seconds\n"},
      {{"--seconds", "86401"}, "zirtavo-check: Test duration must be between 1 and 86400 seconds\n"},
      {{"--passes", "0"}, "zirtavo-check: The number of passes must be between 1 and 1000000\n"},
      {{"--threads", "0"}, "zirtavo-check: CPU threads must be between 1 and " + threads + "\n"},
      {{"--threads", more}, "zirtavo-check: CPU threads must be between 1 and " + threads + "\n"},
      {{"--max-temp", "19.5"},
       "zirtavo-check: The CPU temperature limit must be between 20 and 110 "
       "\u00B0C\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"memory-stress"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = run_binary(arguments);
    // Status 2 with an empty standard output shows that the request was refused without a result
    // document being printed.
    EXPECT_EQ(outcome.status, 2) << c.arguments[0] << " " << c.arguments[1];
    EXPECT_EQ(outcome.err, c.message);
    EXPECT_EQ(outcome.out, "");
  }
  // A duration and a pass count together are a usage error of the parser's.
  const Outcome both = run_binary({"memory-stress", "--seconds", "5", "--passes", "1"});
  EXPECT_EQ(both.status, 2);
  // Only one word is searched, because the rest of the sentence belongs to the command-line
  // parser.
  EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
}

TEST(MemoryStress, ATemperatureLimitWithoutASensorEndsUnavailableBeforeAnyMemoryIsTaken) {
  // The two seconds and the small share matter only on a machine that has a sensor, where the run
  // really takes place and must stay short.
  const Outcome outcome = run_binary({"memory-stress", "--max-temp", "50", "--seconds", "2", "--percent", "10"});
  const json document = json::parse(outcome.out);
  EXPECT_EQ(SchemaBatch().memory_stress(outcome.out).problems(), "");
  // The skip comes after the schema check, so the document is validated on machines with a sensor
  // as well.
  if (document["results"][0]["status"] != "unavailable") GTEST_SKIP() << "this machine has a CPU temperature sensor";
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(document["results"][0]["detail"], "No identifiable CPU temperature sensor is available");
  const json& memory = document["memory_stress"];
  // Nothing reserved, yet the installed size is still reported, so the coverage sentence can be
  // written with zero as its first figure.
  EXPECT_EQ(memory["reserved_bytes"], 0);
  EXPECT_GT(memory["installed_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(memory["coverage"].get<std::string>().starts_with("0,0 Gio vérifiés sur ")) << memory["coverage"];
}

TEST(MemoryStress, CtrlCEndsTheRunWithItsDocument) {
  // Sixty seconds leave the interrupt plenty of time to arrive before the run could end by itself.
  const Outcome outcome = run_binary({"memory-stress", "--percent", "10", "--seconds", "60", "--threads", "2"},
                                     {.while_running = [](pid_t pid) { interrupt_when_handled(pid); }});
  // A process killed by SIGINT would also give 128 + 2 = 130. The document read below is what
  // proves that the program handled the signal and finished its output.
  EXPECT_EQ(outcome.status, 130) << outcome.err;
  EXPECT_EQ(SchemaBatch().memory_stress(outcome.out).problems(), "");
  const json document = json::parse(outcome.out);
  EXPECT_EQ(document["results"][0]["status"], "cancelled");
  EXPECT_LT(document["results"][0]["elapsed_ms"].get<std::uint64_t>(), 60000u);
}

// The first anonymous read-write mapping of at least `bytes` in the process's
// address space.
std::optional<std::uintptr_t> large_mapping(pid_t pid, std::uint64_t bytes) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, name;
    // A mapping without a path leaves the last field empty, which is how anonymous memory is
    // recognised; the heap and the main stack carry bracketed names and are passed over.
    fields >> range >> permissions >> offset >> device >> inode >> name;
    if (permissions != "rw-p" || inode != "0" || !name.empty()) continue;
    const auto dash = range.find('-');
    const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // The range is written in hexadecimal with its end excluded: 7f0000000000-7f0020000000 is 512
    // MiB long and satisfies a request for 256 MiB.
    if (end - start >= bytes) return start;
  }
  return std::nullopt;
}

TEST(MemoryStress, ABitHeldWrongFromOutsideIsFoundAndReadWrongAgain) {
  SKIP_UNDER_WINE("another process writes into the test's memory through /proc");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own large mappings come first in the map, so the test's memory cannot be told";
#endif
  // Another process holds bit 9 of one word of the test's memory at 1, as a
  // failing cell would.
  constexpr std::uint64_t bit = std::uint64_t{1} << 9;
  // Kept outside the callback so that the reported offsets can be compared with it after the run.
  std::uintptr_t address = 0;
  const Outcome outcome = run_binary(
      {"memory-stress", "--percent", "10", "--passes", "2", "--threads", "2"}, {.while_running = [&](pid_t pid) {
        std::optional<std::uintptr_t> start;
        // The program needs time to reserve its memory, so the map is read again until a mapping
        // of 256 MiB shows. A failed ASSERT leaves only the callback; run_binary then still waits
        // for the child.
        ASSERT_TRUE(
            wait_until([&] { return (start = large_mapping(pid, 256u << 20)).has_value(); }, std::chrono::seconds(30)));
        // Word 11 of the sixth page: 5 * 4096 + 88 bytes from the start. The address is a multiple
        // of 8, so the eight bytes read and written are one aligned word.
        address = *start + 5 * 4096 + 8 * 11;
        // In this file the offset is a virtual address of the other process, so the address found
        // in its map is used unchanged.
        const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Until the memory goes back to the system at the end of the run.
        for (;;) {
          std::uint64_t word = 0;
          // A read that brings fewer than eight bytes means the mapping or the process is gone,
          // which is how this endless loop ends.
          if (pread(fd, &word, sizeof word, static_cast<off_t>(address)) != sizeof word) break;
          // Writing only when the bit reads 0 leaves the word alone while the program's own
          // pattern already has it at 1.
          if ((word & bit) == 0) {
            word |= bit;
            if (pwrite(fd, &word, sizeof word, static_cast<off_t>(address)) != sizeof word) break;
          }
        }
        close(fd);
      }});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_EQ(SchemaBatch().memory_stress(outcome.out).problems(), "");
  const json document = json::parse(outcome.out);
  const json& row = document["results"][0];
  EXPECT_EQ(row["status"], "failed");
  EXPECT_TRUE(row["detail"].get<std::string>().starts_with("Memory stress found ")) << row["detail"];
  const json& errors = document["memory_stress"]["errors"];
  // Fatal, because the loop below would pass without checking anything on an empty list.
  ASSERT_FALSE(errors.empty());
  bool still_wrong = false;
  for (const json& error : errors) {
    // The same word each time: the same place in its page, bit 9 read as 1
    // where 0 was written.
    EXPECT_EQ(error["offset"].get<std::uint64_t>() % 4096, address % 4096);
    EXPECT_EQ(error["differing_bits"], "0x0000000000000200");
    EXPECT_EQ(error["module"], "module inconnu");
    // One error that is still wrong when read again is enough. The bit is put back by a separate
    // process, so a second reading may come before it.
    still_wrong = still_wrong || error["reread"] == "still_wrong";
    // Linux shows physical addresses only to a privileged process. Translation keeps the place
    // within a page, so the remainder by 4096 must be the same as for the virtual address.
    if (geteuid() == 0) {
      EXPECT_EQ(error["physical_address"].get<std::uint64_t>() % 4096, address % 4096);
    }
  }
  EXPECT_TRUE(still_wrong);
  EXPECT_EQ(document["memory_stress"]["error_count"], errors.size());
}

}  // namespace
}  // namespace zirtavo::testing
