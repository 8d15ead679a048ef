#pragma once
// The printable report of a run: one self-contained French HTML page (no script, nothing
// fetched, styles inline) written for the customer who receives it: the verdict in words, every
// planned test with what it did and did not cover, the facts of a failure, charts of every
// reading and the statistics of each test, on A4 pages that carry the report's identity.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/report.hpp"
#include "report/run_record.hpp"
#include "platform/local_time.hpp"

namespace zirtavo {

// What the page shows beside the record, prepared by the caller so that the writer stays a
// pure function of its arguments.
struct PageContext {
  // The run's start and end (or, after an abrupt end, the journal's last line), in the
  // machine's local time; without them the page says the date is unknown.
  std::optional<platform::LocalTime> started;
  std::optional<platform::LocalTime> ended;
  // The report's id (see report_id); empty to compute it from the report.
  std::string report_id;
  // Further sections written by the program's other writers (each a whole `<section>` element
  // whose outside texts they escaped), placed after the tests, in order.
  std::vector<std::string> sections;
};

// The section of a journal's report after an abrupt end that tells what the system recorded
// across the restart (`events`, taken from `kept`), or that it keeps nothing, and why.
std::string html_restart_section(const std::vector<hardware::HardwareEvent>& events,
                                 const platform::KeptAcrossRestart& kept);

// The page of a run with the facts beside its report.
std::string html_report(const RunRecord& record, const PageContext& context);

// The context of a record's page: its start and end in the machine's time zone, no id given.
PageContext page_context(const RunRecord& record);

// The page with the context above: the id is computed from the report (writing its JSON text,
// the larger part of the work for a long run).
std::string html_report(const RunRecord& record);

// The page of a bare report: every row planned as it ran, no facts beside them.
std::string html_report(const Report& report, const std::optional<platform::LocalTime>& started);
std::string html_report(const Report& report);

// The report's short id: the first 12 hexadecimal digits of the SHA-256 of its JSON text as the
// program prints and saves it, so that `sha256sum` of a saved JSON report starts with it.
std::string report_id(std::string_view report_json);
std::string report_id(const Report& report);

// The verdict's one line, as the page's heading shows it.
std::string verdict_text(const RunRecord& record);

// What a technician should do next about the record's test at `test`, in two or three French
// sentences: for a failure by the failing part's kind, for a temperature limit, a test too short,
// a stopped test and an abrupt end by its cause; nothing for a test that passed or could not run.
std::vector<std::string> test_advice(const RunRecord& record, std::size_t test);

// What the report says of the test that was running when a run ended abruptly.
std::string abrupt_test_text(AbruptCause cause);

// The facts of a failure as French term and value pairs, in the order the report's table lists
// them ("Bits différents", "bit 51 (0x0008000000000000)").
std::vector<std::pair<std::string, std::string>> failure_fact_rows(const FailureFacts& facts);

// The report's French form of one of the program's messages: the known English messages
// translated with their numbers grouped, any other message as it is.
std::string french_message(std::string_view message);

// The file name of the dashboard's HTML download: "zirtavo-check-<host>-<YYYYMMDD-HHMMSS>.html"
// with the host name reduced to letters, digits, "-" and "_" (and left out when none remain).
std::string report_download_name(const Report& report, const std::optional<platform::LocalTime>& started);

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
