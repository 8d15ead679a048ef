#pragma once
// The command line: the grammar of the six subcommands and its conversion into a `Command`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/records.hpp"
#include "core/version.hpp"
#include "cores/core_cycle.hpp"
#include "memory_stress/stress_run.hpp"
#include "report/output_file.hpp"

namespace zirtavo {

namespace command {
struct Ui {
  bool installers = false;
  bool no_open = false;
  std::uint16_t port = 0;
  // The folder where each dashboard run writes its journal.
  std::optional<std::filesystem::path> journal;
  bool operator==(const Ui&) const = default;
};
struct StorageList {
  std::filesystem::path directory;
  bool operator==(const StorageList&) const = default;
};
struct Info {
  bool hardware = false;  // the hardware identity instead of the host inventory
  bool operator==(const Info&) const = default;
};
struct Check {
  Output output;
  bool operator==(const Check&) const = default;
};
struct Run {
  Test test;
  Output output;
  bool operator==(const Run&) const = default;
};
struct Suite {
  std::filesystem::path profile;
  Output output;
  bool operator==(const Suite&) const = default;
};
// The report of a journal or of a saved JSON report, written to new files.
struct Report {
  std::filesystem::path input;
  std::optional<std::filesystem::path> html;
  std::optional<std::filesystem::path> json;
  std::optional<std::filesystem::path> csv;
  bool operator==(const Report&) const = default;
};
struct SelfTest {
  std::optional<std::filesystem::path> directory;
  Output output;  // json and html only
  bool operator==(const SelfTest&) const = default;
};
// The full-memory test.
struct MemoryStress {
  memory_stress::Request request;
  Output output;
  bool operator==(const MemoryStress&) const = default;
};
// One physical core at a time; the core list is checked against the topology once it is read.
struct Cores {
  cores::CycleRequest request;
  std::optional<std::string> cores;
  Output output;  // json, html, events, journal
  bool operator==(const Cores&) const = default;
};
}  // namespace command

using Command = std::variant<command::Ui, command::StorageList, command::Info, command::Check, command::Run,
                             command::Suite, command::Report,
                             command::SelfTest, command::MemoryStress, command::Cores>;

// What the parser made of the arguments: a command to dispatch, or the exit status of a
// help, version or usage-error outcome whose text the parser has already printed.
struct Parsed {
  std::optional<Command> command;
  int exit_status = 0;
};

// Parses the arguments after the program path. Help and version go to `out` with status 0;
// usage errors go to `err` with status 2.
Parsed parse_command_line(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace zirtavo
