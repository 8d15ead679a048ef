/*
 * These tests pin the exact text of the three report forms: CSV lines, one-line JSON events and
 * the full JSON report. Two helpers build samples and result rows with fixed values, so the
 * expected strings can be written out in full. A change in key order, number format or line ending
 * therefore fails here.
 */
#include "report/report.hpp"

#include <gtest/gtest.h>

namespace zirtavo {
namespace {

// Memory is always 8589934592 bytes (8 GiB), which is why that number recurs in the expected text.
// Measurements stay empty unless a test adds some.
Sample make_sample(std::uint64_t elapsed_ms, float cpu, std::optional<float> temperature, std::uint64_t work) {
  Sample sample;
  sample.elapsed_ms = elapsed_ms;
  sample.cpu_percent = cpu;
  sample.available_memory_bytes = 8589934592;
  sample.cpu_temperature_c = temperature;
  sample.verified_work = work;
  return sample;
}

ResultRow make_row(Kind kind, std::vector<Sample> samples) {
  ResultRow row;
  row.configuration = zirtavo::Test{kind, 5, {}, {}, {}, {}};
  row.work_unit = work_unit(kind);
  row.samples = std::move(samples);
  return row;
}

constexpr const char* header =
    "test_index,kind,elapsed_ms,cpu_percent,available_memory_bytes,cpu_temperature_c,verified_work,work_unit\n";

TEST(Csv, OneLinePerKeptSample) {
  const std::vector<ResultRow> rows = {
      make_row(Kind::cpu, {make_sample(1302, 57.25f, 61.5f, 12345), make_sample(2302, 7.0f, std::nullopt, 20000),
                           make_sample(3302, 99.999f, 70.125f, 30000)}),
      make_row(Kind::storage, {}),
      make_row(Kind::cpu_ram, {make_sample(300, 0.125f, 0.375f, 0)}),
  };
  // The index is the row's position, not a count of rows printed: the storage row has no samples
  // and no line, so cpu_ram keeps 2. A missing temperature leaves an empty field. Exact ties go to
  // the even digit: 70.125 gives 70.12 and 0.375 gives 0.38.
  EXPECT_EQ(csv_text(rows), std::string(header) +
                                "0,cpu,1302,57.25,8589934592,61.50,12345,verified_batches\n"
                                "0,cpu,2302,7.00,8589934592,,20000,verified_batches\n"
                                "0,cpu,3302,100.00,8589934592,70.12,30000,verified_batches\n"
                                "2,cpu_ram,300,0.12,8589934592,0.38,0,verified_groups\n");
}

TEST(Csv, HeaderAloneWithoutSamples) {
  EXPECT_EQ(csv_text({}), header);
  EXPECT_EQ(csv_text({make_row(Kind::memory, {})}), header);
}

TEST(Csv, RoundsFromTheFloatsExactValue) {
  // 2.675f is stored as 2.6749999523..., so it rounds down even though its text ends in 5.
  const auto text = csv_text({make_row(Kind::cpu, {make_sample(1, 2.675f, 1.005f, 1)})});
  // The commas make the search match a whole field. Rounding the decimal text half up would give
  // 2.68 and 1.01 instead.
  EXPECT_NE(text.find(",2.67,"), std::string::npos) << text;
  EXPECT_NE(text.find(",1.00,"), std::string::npos) << text;
}

TEST(Events, KeysSortedAndFloatsWidened) {
  Sample sample = make_sample(1302, 57.25f, 61.5f, 12345);
  sample.measurements.push_back(Reading{"cpu.load", "cpu", "Charge globale", "%", 57.25});
  // Keys are sorted at each level, so "group" precedes "id" although the reading is built with its
  // id first.
  EXPECT_EQ(event_line(0, Kind::cpu, sample),
            "{\"event\":\"sample\",\"kind\":\"cpu\",\"sample\":{\"available_memory_bytes\":8589934592,"
            "\"cpu_percent\":57.25,\"cpu_temperature_c\":61.5,\"elapsed_ms\":1302,\"measurements\":[{\"group\":\"cpu\","
            "\"id\":\"cpu.load\",\"name\":\"Charge globale\",\"unit\":\"%\",\"value\":57.25}],\"verified_work\":12345},"
            "\"test_index\":0}\n");
  // 12.3 has no exact float form, so widening it to double shows the extra digits. A missing
  // temperature is null here, not an empty field as in CSV.
  const Sample widened = make_sample(300, 12.3f, std::nullopt, 0);
  EXPECT_EQ(event_line(3, Kind::cpu_ram, widened),
            "{\"event\":\"sample\",\"kind\":\"cpu_ram\",\"sample\":{\"available_memory_bytes\":8589934592,"
            "\"cpu_percent\":12.300000190734863,\"cpu_temperature_c\":null,\"elapsed_ms\":300,\"measurements\":[],"
            "\"verified_work\":0},\"test_index\":3}\n");
}

TEST(Report, KeysInDeclaredOrder) {
  Report report;
  report.tool_version = "0.6.2";
  report.started_at_unix_s = 1700000000;
  report.results.push_back(make_row(Kind::cpu, {make_sample(300, 7.0f, std::nullopt, 1)}));
  const json::Record document = to_json(report);
  std::vector<std::string> keys;
  for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "tool_version", "started_at_unix_s", "host", "results"}));
  const std::string text = json::dump(document, json::Layout::indented);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"tool_version\": \"0.6.2\",\n  \"started_at_unix_s\": 1700000000,\n", 0), 0u)
      << text;
  // A whole-number float keeps its ".0", so readers still see a floating-point value.
  EXPECT_NE(text.find("\"cpu_percent\": 7.0,"), std::string::npos);
}

}  // namespace
}  // namespace zirtavo
