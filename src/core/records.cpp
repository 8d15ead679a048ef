/*
 * Turns tests, samples and result rows into ordered JSON, reads a test back from JSON and checks a
 * requested test against its limits. Constant tables hold the texts of kinds and statuses and are
 * indexed by enum value, so their order is tied to the enums. Reading goes from text to a parsed
 * node and then, for the object and the array form alike, through one field reader. That path
 * settles only shape and type; the ranges are checked by `validate`, which the caller has to call
 * separately.
 */
#include "core/records.hpp"
#include "core/path_text.hpp"

#include <cmath>

namespace zirtavo {

namespace {

struct KindNames {
  Kind kind;
  std::string_view json;
  std::string_view command_line;
  std::string_view work_unit;
  bool uses_threads;
};

// The rows must stand in the order of the `Kind` values: `names_of` indexes by value, while the
// lookups by name scan and return the row's own `kind`. A row out of place would make the two
// directions disagree.
constexpr std::array<KindNames, 7> kind_names = {{
    {Kind::cpu, "cpu", "cpu", "verified_batches", true},
    {Kind::cpu_ram, "cpu_ram", "cpu-ram", "verified_groups", true},
    {Kind::linpack, "linpack", "linpack", "verified_solutions", true},
    {Kind::memory, "memory", "memory", "verified_bytes", false},
    {Kind::vram, "vram", "vram", "verified_bytes", false},
    {Kind::storage, "storage", "storage", "verified_bytes", false},
    {Kind::power, "power", "power", "verified_groups", true},
}};

const KindNames& names_of(Kind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

// Indexed by the numeric value of `Status`, so a new status needs its text at the same position:
// `cancelled` has the value 2 and takes the third entry.
constexpr std::array<std::string_view, 7> status_names = {
    "passed", "failed", "cancelled", "temperature_limit", "insufficient_work", "unavailable", "configuration",
};

// A key's position is both the index that `read_field` switches on and the place of its value in
// the array form. The two required keys must stay first, because the last loop of `read_test`
// checks indexes 0 and 1.
constexpr std::array<std::string_view, 6> test_keys = {"kind", "seconds", "threads", "mib", "directory", "max_temp_c"};

template <class T>
json::Record optional_value(const std::optional<T>& value) {
  // An absent value becomes an explicit null, so the key is written either way.
  if (!value) return nullptr;
  return *value;
}

json::Record optional_float(const std::optional<float>& value, json::Width32 width) {
  if (!value) return nullptr;
  return json::number(*value, width);
}

std::string quoted_list(const auto& names) {
  std::string out;
  for (const auto& name : names) {
    // The separator goes before each name but the first, so an empty list gives an empty text.
    if (!out.empty()) out += ", ";
    out += '`';
    out += name;
    out += '`';
  }
  return out;
}

Result<Kind> read_kind(const json::Node& node) {
  if (node.type != json::Node::Type::string) {
    return fail(json::at("invalid type: " + json::describe(node) + ", expected enum Kind", node.end));
  }
  if (auto kind = kind_from_json_name(node.text())) return *kind;
  std::vector<std::string_view> names;
  for (const auto& entry : kind_names) names.push_back(entry.json);
  return fail(json::at("unknown variant `" + std::string(node.text()) + "`, expected one of " + quoted_list(names), node.end));
}

// Assigns field `index` of `test` from `node`; `null` leaves an optional field absent.
Result<void> read_field(Test& test, std::size_t index, const json::Node& node) {
  const bool is_null = node.type == json::Node::Type::null;
  switch (index) {
    // `is_null` is not consulted for the two required fields: a null `kind` fails the string check
    // in `read_kind` and does not keep the default.
    case 0: {
      auto kind = read_kind(node);
      if (!kind) return fail(kind.error());
      test.kind = *kind;
      return {};
    }
    case 1: {
      auto seconds = json::read_u64(node);
      if (!seconds) return fail(seconds.error());
      test.seconds = *seconds;
      return {};
    }
    case 2: {
      if (is_null) return {};
      auto threads = json::read_u64(node);
      if (!threads) return fail(threads.error());
      test.threads = static_cast<std::size_t>(*threads);
      return {};
    }
    case 3: {
      if (is_null) return {};
      auto mib = json::read_u64(node);
      if (!mib) return fail(mib.error());
      test.mib = *mib;
      return {};
    }
    case 4: {
      if (is_null) return {};
      auto directory = json::read_string(node, "a path string");
      if (!directory) return fail(directory.error());
      test.directory = path_from_utf8(*directory);
      return {};
    }
    // Index 5, `max_temp_c`, lands here. Both callers pass indexes below `test_keys.size()`, so a
    // seventh key would need its own case or it would be read as a temperature.
    default: {
      if (is_null) return {};
      auto limit = json::read_f32(node);
      if (!limit) return fail(limit.error());
      test.max_temp_c = *limit;
      return {};
    }
  }
}

}  // namespace

std::string_view json_name(Kind kind) { return names_of(kind).json; }
std::string_view command_line_name(Kind kind) { return names_of(kind).command_line; }
std::string_view work_unit(Kind kind) { return names_of(kind).work_unit; }
bool uses_threads(Kind kind) { return names_of(kind).uses_threads; }

// The match is exact and case-sensitive: "cpu_ram" is found, "cpu-ram" and "CPU" are not.
std::optional<Kind> kind_from_json_name(std::string_view name) {
  for (const auto& entry : kind_names) {
    if (entry.json == name) return entry.kind;
  }
  return std::nullopt;
}

std::optional<Kind> kind_from_command_line_name(std::string_view name) {
  for (const auto& entry : kind_names) {
    if (entry.command_line == name) return entry.kind;
  }
  return std::nullopt;
}

std::string_view json_name(Status status) { return status_names[static_cast<std::size_t>(status)]; }

// An optional field is checked only when present. For a `cpu` test with 8 available threads,
// `threads` may be absent or 1 to 8, and 9 is refused.
Result<void> Test::validate(std::size_t available_threads) const {
  if (seconds < 1 || seconds > 86400) return fail("Test duration must be between 1 and 86400 seconds");
  if (threads) {
    // For these three kinds an explicit thread count is refused whatever its value.
    const bool sized_kind = kind == Kind::memory || kind == Kind::vram || kind == Kind::storage;
    if (sized_kind || *threads < 1 || *threads > available_threads) {
      return fail("CPU threads must be between 1 and " + std::to_string(available_threads));
    }
  }
  if (mib) {
    // The other three kinds, `cpu`, `linpack` and `power`, refuse a size whatever its value. The
    // upper bound of 1048576 MiB is 1 TiB.
    const bool buffer_kind = kind == Kind::cpu_ram || kind == Kind::memory || kind == Kind::vram || kind == Kind::storage;
    if (!buffer_kind || *mib < 1 || *mib > 1048576) {
      return fail("Memory and storage sizes must be between 1 and 1048576 MiB");
    }
  }
  if (directory && kind != Kind::storage) return fail("The directory option applies to storage only");
  if (max_temp_c) {
    const float limit = *max_temp_c;
    // The finiteness test is needed for NaN, which compares false with both bounds and would
    // otherwise be accepted.
    if (!std::isfinite(limit) || limit < 20.0f || limit > 110.0f) {
      return fail("The CPU temperature limit must be between 20 and 110 \u00B0C");
    }
  }
  return {};
}

// `json::Record` keeps insertion order, so the order of these assignments is the key order of the
// written text.
json::Record to_json(const Test& test, json::Width32 width) {
  json::Record out = json::Record::object();
  out["kind"] = json_name(test.kind);
  out["seconds"] = test.seconds;
  out["threads"] = optional_value(test.threads);
  out["mib"] = optional_value(test.mib);
  // Invalid UTF-8 in the path is replaced here, so such a path does not read back as the same
  // directory.
  out["directory"] = test.directory ? json::Record(json::valid_utf8(utf8_text(*test.directory))) : json::Record(nullptr);
  out["max_temp_c"] = optional_float(test.max_temp_c, width);
  return out;
}

json::Record to_json(const Reading& reading) {
  json::Record out = json::Record::object();
  out["id"] = reading.id;
  out["group"] = reading.group;
  out["name"] = reading.name;
  out["unit"] = reading.unit;
  out["value"] = json::number(reading.value);
  return out;
}

json::Record to_json(const Sample& sample, json::Width32 width) {
  json::Record out = json::Record::object();
  out["elapsed_ms"] = sample.elapsed_ms;
  out["cpu_percent"] = json::number(sample.cpu_percent, width);
  out["available_memory_bytes"] = sample.available_memory_bytes;
  out["cpu_temperature_c"] = optional_float(sample.cpu_temperature_c, width);
  out["verified_work"] = sample.verified_work;
  // Created as an array up front, so that a sample without readings is written as [] and not as
  // null.
  json::Record measurements = json::Record::array();
  for (const auto& reading : sample.measurements) measurements.push_back(to_json(reading));
  out["measurements"] = std::move(measurements);
  return out;
}

json::Record to_json(const ResultRow& row, json::Width32 width) {
  json::Record out = json::Record::object();
  // The same width goes down to the test and the samples, so one document does not mix the two
  // float forms.
  out["configuration"] = to_json(row.configuration, width);
  out["status"] = json_name(row.status);
  out["detail"] = optional_value(row.detail);
  out["elapsed_ms"] = row.elapsed_ms;
  out["work_unit"] = row.work_unit;
  out["verified_work"] = row.verified_work;
  out["work_per_second"] = json::number(row.work_per_second);
  out["actual_mib"] = optional_value(row.actual_mib);
  out["actual_threads"] = optional_value(row.actual_threads);
  json::Record samples = json::Record::array();
  for (const auto& sample : row.samples) samples.push_back(to_json(sample, width));
  out["samples"] = std::move(samples);
  return out;
}

Result<Test> read_test(const json::Node& node) {
  Test test;
  if (node.type == json::Node::Type::array) {
    // The array form has no defaults: unused options must be spelled as null, as in ["cpu", 60,
    // null, null, null, null].
    if (node.items().size() != test_keys.size()) {
      return fail(json::at("invalid length " + std::to_string(node.items().size()) + ", expected an array of 6 values",
                           node.end));
    }
    for (std::size_t i = 0; i < test_keys.size(); ++i) {
      if (auto field = read_field(test, i, node.items()[i]); !field) return fail(field.error());
    }
    return test;
  }
  if (node.type != json::Node::Type::object) {
    return fail(json::at("invalid type: " + json::describe(node) + ", expected struct Test", node.end));
  }
  // Serves two checks: a repeated key is refused instead of the last one winning, and the required
  // keys are looked up in it afterwards.
  std::array<bool, test_keys.size()> seen{};
  // Keys and items run in parallel: `keys[member]` names the value in `node.items()[member]`.
  const auto keys = json::keys(node);
  for (std::size_t member = 0; member < keys.size(); ++member) {
    const std::string key(keys[member].text());
    std::size_t index = 0;
    while (index < test_keys.size() && test_keys[index] != key) ++index;
    if (index == test_keys.size()) {
      return fail(json::at("unknown field `" + key + "`, expected one of " + quoted_list(test_keys),
                           keys[member].end));
    }
    if (seen[index]) return fail(json::at("duplicate field `" + key + "`", keys[member].end));
    seen[index] = true;
    if (auto field = read_field(test, index, node.items()[member]); !field) return fail(field.error());
  }
  // `Test` has defaults for both required fields (`cpu`, 30 seconds), so without this check a
  // missing key would go unnoticed.
  for (std::size_t required = 0; required < 2; ++required) {
    if (!seen[required]) return fail(json::at("missing field `" + std::string(test_keys[required]) + "`", node.end));
  }
  return test;
}

Result<Test> parse_test(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return fail(node.error());
  return read_test(*node);
}

}  // namespace zirtavo
