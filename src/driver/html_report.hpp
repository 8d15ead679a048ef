#pragma once
// The printable report of a run: one self-contained French HTML page (no script, nothing
// fetched, styles inline) with the verdict, the machine, one section per test, a chart per
// reading across the tests and the statistics of every reading.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/report.hpp"
#include "driver/run_record.hpp"
#include "platform/local_time.hpp"

namespace zirtavo {

// The page of `report`. `started` is the run's start in the machine's local time; without it
// the page says the date is unknown. Every text taken from the report is escaped.
std::string html_report(const Report& report, const std::optional<platform::LocalTime>& started);

// The same, with the start converted through the machine's time zone.
std::string html_report(const Report& report);

// The page of a run with the facts beside its report.
std::string html_report(const RunRecord& record);

// The words of the run's outcome: every test passed, a point to check (a test that neither
// passed nor was stopped), or stopped (a stopped test, or no test at all).
std::string_view verdict_text(const Report& report);

// `text` with "&", "<", ">", '"' and "'" written as character references and every invalid
// UTF-8 sequence replaced by U+FFFD, so that it shows as itself in text and attribute values.
std::string escape_html(std::string_view text);

struct ChartPoint {
  double x = 0;
  double y = 0;

  bool operator==(const ChartPoint&) const = default;
};

// `points` (in ascending x) when they are at most `buckets`; otherwise the range of x cut into
// `buckets` equal parts, each keeping only its lowest and highest point, in their order. No
// extreme is lost, and at most twice `buckets` points remain.
std::vector<ChartPoint> keep_bucket_extremes(std::span<const ChartPoint> points, std::size_t buckets);

}  // namespace zirtavo
