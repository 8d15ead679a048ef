/*
 * Pins the exact texts that records produce: kind and status names, JSON output and validation
 * messages. The JSON tests fill a record, turn it into a document with to_json and compare the
 * dumped string byte for byte, so key order, nulls and number formatting are all part of what is
 * checked. The validation tests run a table of configurations through validate and compare the
 * first message it returns.
 */
#include "core/records.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zirtavo {
namespace {

using json::Layout;

// Each kind has one name for JSON and one for the command line, and the table checks both
// directions of both mappings. Only cpu_ram differs between the two, which is why the rejections
// below use it: "cpu-ram" is no JSON name and "cpu_ram" no command line name. Lookup is also
// case-sensitive, so "CPU" finds nothing.
TEST(Records, KindNamesAndUnits) {
  struct Case {
    Kind kind;
    const char* json;
    const char* command_line;
    const char* unit;
    bool threads;
  };
  const Case cases[] = {
      {Kind::cpu, "cpu", "cpu", "verified_batches", true},
      {Kind::cpu_ram, "cpu_ram", "cpu-ram", "verified_groups", true},
      {Kind::linpack, "linpack", "linpack", "verified_solutions", true},
      {Kind::memory, "memory", "memory", "verified_bytes", false},
      {Kind::vram, "vram", "vram", "verified_bytes", false},
      {Kind::storage, "storage", "storage", "verified_bytes", false},
      {Kind::power, "power", "power", "verified_groups", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_name(c.kind), c.json);
    EXPECT_EQ(command_line_name(c.kind), c.command_line);
    EXPECT_EQ(work_unit(c.kind), c.unit);
    EXPECT_EQ(uses_threads(c.kind), c.threads);
    EXPECT_EQ(kind_from_json_name(c.json), c.kind);
    EXPECT_EQ(kind_from_command_line_name(c.command_line), c.kind);
  }
  EXPECT_FALSE(kind_from_json_name("cpu-ram"));
  EXPECT_FALSE(kind_from_command_line_name("cpu_ram"));
  EXPECT_FALSE(kind_from_command_line_name("CPU"));
}

// Absent optional fields are written as null and not left out, so a reader finds the same six keys
// in the same order whatever the test sets.
TEST(Records, TestWithAbsentFieldsWritesEveryKey) {
  zirtavo::Test test{Kind::memory, 60, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::dump(to_json(test), Layout::indented),
            "{\n"
            "  \"kind\": \"memory\",\n"
            "  \"seconds\": 60,\n"
            "  \"threads\": null,\n"
            "  \"mib\": null,\n"
            "  \"directory\": null,\n"
            "  \"max_temp_c\": null\n"
            "}");
}

TEST(Records, TestWithEveryField) {
  zirtavo::Test test{Kind::storage, 5, 2, 64, std::filesystem::path(u8"/tmp/d\u00e9\"q"), 85.5f};
  // The accented letter stays as its two raw UTF-8 bytes, C3 A9, while the quote in the path is
  // escaped. 85.5 has an exact binary value, so its text does not depend on the float's width.
  EXPECT_EQ(json::dump(to_json(test), Layout::compact),
            "{\"kind\":\"storage\",\"seconds\":5,\"threads\":2,\"mib\":64,\"directory\":\"/tmp/d\xC3\xA9\\\"q\","
            "\"max_temp_c\":85.5}");
}

// The load is given twice on purpose: cpu_percent as the float 12.3f, and the measurement as the
// double which that float becomes when widened. The next test relies on this pair to tell the two
// number formats apart.
Sample example_sample() {
  Sample sample;
  sample.elapsed_ms = 1300;
  sample.cpu_percent = 12.3f;
  sample.available_memory_bytes = 8589934592;
  sample.cpu_temperature_c = 45.0f;
  sample.verified_work = 42;
  sample.measurements.push_back(Reading{"cpu_usage", "cpu", "Utilisation CPU", "%", 12.300000190734863});
  return sample;
}

TEST(Records, SampleExactAndWidened) {
  const Sample sample = example_sample();
  // By default a 32-bit float is written with the fewest digits that identify it, so cpu_percent
  // reads 12.3. The measurement's value is a double and keeps its long form in the same document.
  EXPECT_EQ(json::dump(to_json(sample), Layout::compact),
            "{\"elapsed_ms\":1300,\"cpu_percent\":12.3,\"available_memory_bytes\":8589934592,"
            "\"cpu_temperature_c\":45.0,\"verified_work\":42,\"measurements\":[{\"id\":\"cpu_usage\",\"group\":\"cpu\","
            "\"name\":\"Utilisation CPU\",\"unit\":\"%\",\"value\":12.300000190734863}]}");
  // Widened, the float is converted to double before it is written, so 12.3f becomes
  // 12.300000190734863 and now equals the measurement. Sorting reaches nested objects too: "group"
  // comes before "id" inside the measurement.
  EXPECT_EQ(json::dump(json::sorted(to_json(sample, json::Width32::widened)), Layout::compact),
            "{\"available_memory_bytes\":8589934592,\"cpu_percent\":12.300000190734863,\"cpu_temperature_c\":45.0,"
            "\"elapsed_ms\":1300,\"measurements\":[{\"group\":\"cpu\",\"id\":\"cpu_usage\",\"name\":\"Utilisation CPU\","
            "\"unit\":\"%\",\"value\":12.300000190734863}],\"verified_work\":42}");
}

TEST(Records, SampleWithoutTemperatureOrNonFiniteLoad) {
  Sample sample;
  // JSON has no notation for NaN, so such a load must come out as null, just like the temperature
  // that was never set.
  sample.cpu_percent = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(json::dump(to_json(sample), Layout::compact),
            "{\"elapsed_ms\":0,\"cpu_percent\":null,\"available_memory_bytes\":0,\"cpu_temperature_c\":null,"
            "\"verified_work\":0,\"measurements\":[]}");
}

// With no elapsed time and no work, the rate is written as 0.0 and not as the result of dividing
// by zero. The configuration keeps the requested threads as null, while actual_threads reports the
// 8 that were resolved.
TEST(Records, ResultRowOfATestThatNeverStarted) {
  ResultRow row;
  row.configuration = zirtavo::Test{Kind::cpu, 30, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  row.status = Status::unavailable;
  row.detail = "no sensor";
  row.work_unit = work_unit(Kind::cpu);
  row.actual_threads = 8;
  EXPECT_EQ(json::dump(to_json(row), Layout::indented),
            "{\n"
            "  \"configuration\": {\n"
            "    \"kind\": \"cpu\",\n"
            "    \"seconds\": 30,\n"
            "    \"threads\": null,\n"
            "    \"mib\": null,\n"
            "    \"directory\": null,\n"
            "    \"max_temp_c\": null\n"
            "  },\n"
            "  \"status\": \"unavailable\",\n"
            "  \"detail\": \"no sensor\",\n"
            "  \"elapsed_ms\": 0,\n"
            "  \"work_unit\": \"verified_batches\",\n"
            "  \"verified_work\": 0,\n"
            "  \"work_per_second\": 0.0,\n"
            "  \"actual_mib\": null,\n"
            "  \"actual_threads\": 8,\n"
            "  \"samples\": []\n"
            "}");
}

TEST(Records, StatusNames) {
  const char* names[] = {"passed", "failed", "cancelled", "temperature_limit", "insufficient_work", "unavailable",
                         "configuration"};
  // The index is cast straight to Status, so this pins the numeric order of the enumerators as
  // well as their names; reordering the enum breaks it.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(json_name(static_cast<Status>(i)), names[i]);
}

// One row of the validation table; the name only labels a failure, so that the row can be found in
// the output.
struct ValidationCase {
  const char* name;
  zirtavo::Test test;
  const char* message;  // nullptr when valid
};

zirtavo::Test make(Kind kind, std::uint64_t seconds) { return zirtavo::Test{kind, seconds, {}, {}, {}, {}}; }

// Takes the test by value, changes that copy and returns it, which lets a table row state a valid
// base and its single deviation in one expression.
template <class F>
zirtavo::Test with(zirtavo::Test test, F change) {
  change(test);
  return test;
}

// Most rows sit on either side of a limit, such as 86400 and 86401 seconds or 1048576 and 1048577
// MiB. The last two rows carry several faults at once and fix the order of the checks: duration is
// reported before threads, and threads before size.
TEST(Validation, RulesInOrder) {
  constexpr const char* duration = "Test duration must be between 1 and 86400 seconds";
  constexpr const char* threads = "CPU threads must be between 1 and 4";
  constexpr const char* size = "Memory and storage sizes must be between 1 and 1048576 MiB";
  constexpr const char* directory = "The directory option applies to storage only";
  constexpr const char* limit = "The CPU temperature limit must be between 20 and 110 \u00B0C";
  const float inf = std::numeric_limits<float>::infinity();
  const ValidationCase cases[] = {
      {"one second", make(Kind::cpu, 1), nullptr},
      {"a day", make(Kind::cpu, 86400), nullptr},
      {"zero seconds", make(Kind::cpu, 0), duration},
      {"a day and a second", make(Kind::cpu, 86401), duration},
      {"all threads", with(make(Kind::cpu, 5), [](zirtavo::Test& t) { t.threads = 4; }), nullptr},
      {"one thread too many", with(make(Kind::linpack, 5), [](zirtavo::Test& t) { t.threads = 5; }), threads},
      {"zero threads", with(make(Kind::power, 5), [](zirtavo::Test& t) { t.threads = 0; }), threads},
      {"threads on memory", with(make(Kind::memory, 5), [](zirtavo::Test& t) { t.threads = 2; }), threads},
      {"threads on vram", with(make(Kind::vram, 5), [](zirtavo::Test& t) { t.threads = 1; }), threads},
      {"largest size", with(make(Kind::storage, 5), [](zirtavo::Test& t) { t.mib = 1048576; }), nullptr},
      {"size on cpu-ram", with(make(Kind::cpu_ram, 5), [](zirtavo::Test& t) { t.mib = 1; }), nullptr},
      {"size too large", with(make(Kind::storage, 5), [](zirtavo::Test& t) { t.mib = 1048577; }), size},
      {"size zero", with(make(Kind::memory, 5), [](zirtavo::Test& t) { t.mib = 0; }), size},
      {"size on linpack", with(make(Kind::linpack, 5), [](zirtavo::Test& t) { t.mib = 64; }), size},
      {"directory on storage", with(make(Kind::storage, 5), [](zirtavo::Test& t) { t.directory = "/nowhere"; }), nullptr},
      {"directory on memory", with(make(Kind::memory, 5), [](zirtavo::Test& t) { t.directory = "/tmp"; }), directory},
      {"limit 20", with(make(Kind::cpu, 5), [](zirtavo::Test& t) { t.max_temp_c = 20.0f; }), nullptr},
      {"limit 110", with(make(Kind::cpu, 5), [](zirtavo::Test& t) { t.max_temp_c = 110.0f; }), nullptr},
      {"limit 19.99", with(make(Kind::cpu, 5), [](zirtavo::Test& t) { t.max_temp_c = 19.99f; }), limit},
      {"limit 110.01", with(make(Kind::cpu, 5), [](zirtavo::Test& t) { t.max_temp_c = 110.01f; }), limit},
      {"limit NaN", with(make(Kind::cpu, 5), [](zirtavo::Test& t) { t.max_temp_c = std::nanf(""); }), limit},
      {"limit infinite", with(make(Kind::cpu, 5), [inf](zirtavo::Test& t) { t.max_temp_c = inf; }), limit},
      {"several faults", with(make(Kind::memory, 0), [](zirtavo::Test& t) { t.mib = 0; }), duration},
      {"threads before size", with(make(Kind::memory, 5), [](zirtavo::Test& t) { t.threads = 1; t.mib = 0; }), threads},
  };
  for (const auto& c : cases) {
    // The argument is the number of threads available, so 4 is accepted, 5 is refused and the
    // message ends in "4". Kinds that do not use threads refuse even a count within range, with
    // the same message.
    const auto outcome = c.test.validate(4);
    if (c.message == nullptr) {
      EXPECT_TRUE(outcome.has_value()) << c.name << ": " << (outcome ? "" : outcome.error());
    } else {
      // Stops the test here on an unexpected success, because error() may only be read when there
      // is no value.
      ASSERT_FALSE(outcome.has_value()) << c.name;
      EXPECT_EQ(outcome.error(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace zirtavo
