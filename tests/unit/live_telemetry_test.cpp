/*
 * Drives a Telemetry through the stages of a run and checks the JSON text that status() returns.
 * The sampling tests construct it with a test count and a check flag, call begin_test, feed
 * samples to observe and then read the status. The status is parsed where values matter and
 * compared as raw text where key order and number formatting matter. The finish and fail tests
 * need no begin_test first. The running, stopping and storage flags are handed to each status()
 * call, so one Telemetry can be read under different flags.
 */
#include "web/live_telemetry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace zirtavo::web {
namespace {

// A requested test, written out in full: inside a test body `Test` names the fixture base.
zirtavo::Test request(Kind kind, std::uint64_t seconds, std::optional<std::size_t> threads = std::nullopt) {
  zirtavo::Test test;
  test.kind = kind;
  test.seconds = seconds;
  test.threads = threads;
  return test;
}


Sample sample_at(std::uint64_t elapsed_ms, double load) {
  Sample sample;
  sample.elapsed_ms = elapsed_ms;
  sample.cpu_percent = static_cast<float>(load);
  sample.available_memory_bytes = 1024;
  sample.verified_work = elapsed_ms;
  sample.measurements.push_back(Reading{"cpu.load", "cpu", "Charge globale", "%", load});
  return sample;
}

// Parsing loses key order and number formatting, so tests that depend on either read the raw text
// instead.
nlohmann::json status_of(const Telemetry& telemetry) { return nlohmann::json::parse(telemetry.status(EngineFlags{})); }

TEST(WebTelemetry, AFreshStateHasNoTestNoReportAndEmptyLists) {
  const Telemetry telemetry(0, false);
  EXPECT_EQ(telemetry.status(EngineFlags{}),
            "{\"check\":false,\"current\":null,\"error\":null,\"result\":null,\"results\":null,\"running\":false,"
            "\"samples\":[],\"seconds\":0,\"statistics\":[],\"stopping\":false,\"storage_running\":false,"
            "\"test_count\":0,\"test_index\":0}");
  // The idle status is edited by hand and compared whole, so a flag that changed some other field
  // would fail here too.
  auto flagged = status_of(telemetry);
  flagged["running"] = true;
  flagged["stopping"] = true;
  flagged["storage_running"] = true;
  EXPECT_EQ(nlohmann::json::parse(telemetry.status(EngineFlags{true, true, true})), flagged);
  EXPECT_EQ(telemetry.report(), nullptr);
}

TEST(WebTelemetry, TheHistoryKeepsTheLast120SamplesWhileStatisticsCoverThemAll) {
  Telemetry telemetry(1, false);
  telemetry.begin_test(1, request(Kind::cpu, 200));
  // The first sample has the lowest load; once it has left the history the minimum still shows it.
  for (std::uint64_t i = 0; i < 121; ++i) telemetry.observe(sample_at(i * 1000, 10.0 + static_cast<double>(i)));
  const auto status = status_of(telemetry);
  // 121 samples are one more than the history holds: the sample at 0 ms drops out, leaving 1000 to
  // 120000 ms.
  ASSERT_EQ(status["samples"].size(), history_limit);
  EXPECT_EQ(status["samples"].front()["elapsed_ms"], 1000);
  EXPECT_EQ(status["samples"].back()["elapsed_ms"], 120000);
  ASSERT_EQ(status["statistics"].size(), 1u);
  const auto& load = status["statistics"][0];
  EXPECT_EQ(load["id"], "cpu.load");
  EXPECT_EQ(load["minimum"], 10.0);
  EXPECT_EQ(load["maximum"], 130.0);
  EXPECT_EQ(load["value"], 130.0);
  // Loads 10 to 130 average (10 + 130) / 2 = 70 over all 121 samples; the 120 kept ones, 11 to
  // 130, would give 70.5.
  EXPECT_DOUBLE_EQ(load["average"].get<double>(), 70.0);
}

TEST(WebTelemetry, EachTestStartsItsHistoryAndStatisticsAfresh) {
  Telemetry telemetry(2, true);
  telemetry.begin_test(1, request(Kind::cpu, 3));
  telemetry.observe(sample_at(300, 99.0));
  telemetry.observe(sample_at(1300, 98.0));
  telemetry.begin_test(2, request(Kind::memory, 7));
  telemetry.observe(sample_at(300, 5.0));
  const auto status = status_of(telemetry);
  EXPECT_EQ(status["test_index"], 2);
  EXPECT_EQ(status["test_count"], 2);
  EXPECT_EQ(status["seconds"], 7);
  EXPECT_EQ(status["current"], "memory");
  EXPECT_EQ(status["check"], true);
  ASSERT_EQ(status["samples"].size(), 1u);
  // A maximum of 99 here would mean the first test's statistics had survived the second
  // begin_test.
  EXPECT_EQ(status["statistics"][0]["maximum"], 5.0);
  EXPECT_EQ(status["statistics"][0]["minimum"], 5.0);
}

TEST(WebTelemetry, SamplesAreWrittenWithSortedKeysAndWidenedFloats) {
  Telemetry telemetry(1, false);
  telemetry.begin_test(1, request(Kind::cpu, 1));
  Sample sample = sample_at(1302, 57.25);
  // 12.3 has no exact float form, so widening it to double prints 12.300000190734863, while 61.5
  // is exact and stays short. The cpu.load reading keeps 57.25 because sample_at stored it
  // separately.
  sample.cpu_percent = 12.3f;
  sample.cpu_temperature_c = 61.5f;
  telemetry.observe(sample);
  const std::string text = telemetry.status(EngineFlags{});
  EXPECT_NE(text.find("\"samples\":[{\"available_memory_bytes\":1024,\"cpu_percent\":12.300000190734863,"
                      "\"cpu_temperature_c\":61.5,\"elapsed_ms\":1302,\"measurements\":[{\"group\":\"cpu\","
                      "\"id\":\"cpu.load\",\"name\":\"Charge globale\",\"unit\":\"%\",\"value\":57.25}],"
                      "\"verified_work\":1302}]"),
            std::string::npos)
      << text;
}

TEST(WebTelemetry, AFinishedRunDescribesEveryRowAndDetailsTheFirst) {
  Telemetry telemetry(2, true);
  Report report;
  ResultRow first;
  first.configuration = request(Kind::cpu, 5);
  first.status = Status::passed;
  first.elapsed_ms = 5003;
  first.work_unit = work_unit(Kind::cpu);
  first.verified_work = 77;
  // JSON has no way to write NaN, so the rate is expected as null.
  first.work_per_second = std::numeric_limits<double>::quiet_NaN();
  ResultRow second;
  second.configuration = request(Kind::storage, 5);
  second.status = Status::unavailable;
  second.detail = "No space";
  second.work_unit = work_unit(Kind::storage);
  // The first row appears twice: in full as "result", and shortened to detail, kind and status in
  // "results". An empty detail is written as null.
  report.results = {first, second};
  RunRecord record;
  record.report = report;
  telemetry.finish(record);

  const std::string text = telemetry.status(EngineFlags{});
  EXPECT_NE(text.find("\"result\":{\"detail\":null,\"elapsed_ms\":5003,\"kind\":\"cpu\",\"status\":\"passed\","
                      "\"verified_work\":77,\"work_per_second\":null,\"work_unit\":\"verified_batches\"},"
                      "\"results\":[{\"detail\":null,\"kind\":\"cpu\",\"status\":\"passed\"},"
                      "{\"detail\":\"No space\",\"kind\":\"storage\",\"status\":\"unavailable\"}]"),
            std::string::npos)
      << text;
  ASSERT_NE(telemetry.report(), nullptr);
  EXPECT_EQ(telemetry.report()->results.size(), 2u);
}

TEST(WebTelemetry, AReportWithoutRowsHasResultsButNoResult) {
  Telemetry telemetry(0, false);
  telemetry.finish(RunRecord{});
  const auto status = status_of(telemetry);
  // An empty array rather than null separates a finished run without rows from one that has not
  // finished.
  EXPECT_EQ(status["results"], nlohmann::json::array());
  EXPECT_TRUE(status["result"].is_null());
}

TEST(WebTelemetry, AnEngineFailureIsShownAsTheError) {
  Telemetry telemetry(1, false);
  telemetry.fail("boom");
  EXPECT_EQ(status_of(telemetry)["error"], "boom");
}

}  // namespace
}  // namespace zirtavo::web
