#pragma once
// The vocabulary of a stress test: what is asked for (`Test`), how it ended (`Status`),
// what it produced (`ResultRow`) and what the monitor saw (`Sample`, `Reading`), with their
// JSON forms and the validation of a requested test.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"

namespace zirtavo {

// Declared in the order of their numeric values, which comparisons and tables use.
enum class Kind : std::uint8_t { cpu, cpu_ram, linpack, memory, vram, storage, power };

inline constexpr std::array<Kind, 7> all_kinds = {Kind::cpu,  Kind::cpu_ram, Kind::linpack, Kind::memory,
                                                 Kind::vram, Kind::storage, Kind::power};

std::string_view json_name(Kind kind);
std::string_view command_line_name(Kind kind);
std::optional<Kind> kind_from_json_name(std::string_view name);
std::optional<Kind> kind_from_command_line_name(std::string_view name);
// The unit of `verified_work` for the kind ("verified_batches", ...).
std::string_view work_unit(Kind kind);
// True for the processor kinds, whose result rows carry `actual_threads`.
bool uses_threads(Kind kind);

struct Test {
  Kind kind = Kind::cpu;
  std::uint64_t seconds = 30;
  std::optional<std::size_t> threads;
  std::optional<std::uint64_t> mib;
  std::optional<std::filesystem::path> directory;
  std::optional<float> max_temp_c;

  // The message of the first rule the test breaks, or nothing when it is valid.
  Result<void> validate(std::size_t available_threads) const;

  bool operator==(const Test&) const = default;
};

enum class Status : std::uint8_t {
  passed,
  failed,
  cancelled,
  temperature_limit,
  insufficient_work,
  unavailable,
  configuration,
};

std::string_view json_name(Status status);

struct Reading {
  std::string id;
  std::string_view group;  // one of the program's fixed texts: "cpu", "memory", "gpu", "temperature"
  std::string name;
  std::string_view unit;   // one of the program's fixed texts: "%", "°C", "Mio", "MHz"
  double value = 0;

  bool operator==(const Reading&) const = default;
};

struct Sample {
  std::uint64_t elapsed_ms = 0;
  float cpu_percent = 0;
  std::uint64_t available_memory_bytes = 0;
  std::optional<float> cpu_temperature_c;
  std::uint64_t verified_work = 0;
  std::vector<Reading> measurements;
};

struct ResultRow {
  Test configuration;
  Status status = Status::passed;
  std::optional<std::string> detail;
  std::uint64_t elapsed_ms = 0;
  std::string_view work_unit;
  std::uint64_t verified_work = 0;
  double work_per_second = 0;
  std::optional<std::uint64_t> actual_mib;
  std::optional<std::uint64_t> actual_threads;
  std::vector<Sample> samples;
};

// JSON forms, keys in declared order. `width` says how 32-bit float fields are written:
// exactly in records, widened in the generic maps of event lines and server replies.
json::Record to_json(const Test& test, json::Width32 width = json::Width32::exact);
json::Record to_json(const Reading& reading);
json::Record to_json(const Sample& sample, json::Width32 width = json::Width32::exact);
json::Record to_json(const ResultRow& row, json::Width32 width = json::Width32::exact);

// Reads a `Test` from a parsed JSON value: an object with the six keys (`kind` and
// `seconds` required, the others missing or null), or an array of exactly six values.
Result<Test> read_test(const json::Node& node);
// Parses a whole document holding one `Test`.
Result<Test> parse_test(std::string_view text);

}  // namespace zirtavo
