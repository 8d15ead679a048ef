#pragma once
// Shared by the html_*.cpp files that write the printable report (the module's public header is
// report/html/html_report.hpp): the page being written, French numbers and words, the planned
// tests and how each ended, the run's time line and the sections' writers, one file each:
// html_verdict (verdict and counts), html_tests (tests and coverage), html_failure (a failure's
// facts), html_charts (charts and statistics), html_hardware (machine and hardware), html_report
// (the page frame: style, header, footer).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/html/html_report.hpp"

namespace zirtavo::html {

// U+202F NARROW NO-BREAK SPACE: between thousands, and between a number and its unit.
inline constexpr std::string_view thin = "\u202F";
// U+00A0 NO-BREAK SPACE: between a number and the noun it counts ("3 lots").
inline constexpr std::string_view word_space = "\u00A0";

// Fixed notation with at most `decimals` decimals (trailing zeros dropped), a decimal comma
// and thousands grouped by narrow no-break spaces.
std::string french_number(double value, int decimals);
std::string whole_number(std::uint64_t value);
// "1,5 Mio": binary multiples, as the dashboard shows sizes.
std::string size_text(double bytes);
std::string mib_text(std::uint64_t mib);
// "3,2 s", "4 min 05 s", "1 h 02 min".
std::string duration_text(std::uint64_t milliseconds);
std::string celsius_text(double celsius);
// `count` and its noun: the singular below 2 ("0,5 groupe", "1 lot"), the plural from 2.
std::string counted(double count, int decimals, std::string_view singular, std::string_view plural);
// "0x00000000000000ff": as many hexadecimal digits as `bits` needs.
std::string hex_text(std::uint64_t value, unsigned bits);

// The French name of a test kind in this report.
std::string_view kind_name(Kind kind);
// What a row verified, in words: "1 234 octets vérifiés (1,2 Kio)", "aucun lot vérifié".
std::string work_text(std::string_view work_unit, std::uint64_t verified);
// "0,2 groupe vérifié par seconde", "1,5 Mio/s".
std::string rate_text(std::string_view work_unit, double per_second);
// "le 14 décembre 2026 à 09:05:07 (UTC+01:00)".
std::string date_text(const std::optional<platform::LocalTime>& time);
std::string clock_text(const platform::LocalTime& time);

class Page;

// The frame every printed document shares: one style sheet, the identity on every printed page
// (program, machine, start, the document's id and "Page i / N"), the body and its footer.
struct Frame {
  std::string title;  // the window's title: "Rapport Zirtavo Check"
  std::string machine;
  std::optional<platform::LocalTime> started;
  std::string id_label;  // "rapport"
  std::string id;
};

// Writes everything up to the opened <main>; `close_page` closes it and writes the footer's text.
void open_page(Page& page, const Frame& frame);
void close_page(Page& page, std::string_view footer);

class Page {
 public:
  explicit Page(std::string& out) : out_(out) {}

  Page& raw(std::string_view text) {
    out_ += text;
    return *this;
  }
  Page& text(std::string_view text);
  // A drawing coordinate, with one decimal.
  Page& number(double value);
  // A term and its description, both escaped.
  void fact(std::string_view term, std::string_view description);

 private:
  std::string& out_;
};

// How one planned test ended, as the verdict and its counts see it.
enum class Outcome : std::uint8_t { passed, failed, stopped, untested, not_run, interrupted };

struct PlannedTest {
  const Test* configuration = nullptr;
  const ResultRow* row = nullptr;     // absent for a test that never started
  const RowFacts* facts = nullptr;    // absent when the run kept none beside its row
  Outcome outcome = Outcome::not_run;
};

// The verdict at the head of the page.
struct Verdict {
  std::string_view tone;  // passed, warned, failed, stopped, neutral, abrupt
  std::string line;
  std::string detail;
};

std::vector<PlannedTest> planned_tests(const RunRecord& record);
// How long a test ran: its row's time, or its last sample's when that is later (a row read
// back from a journal ends with its last sample).
std::uint64_t ran_ms(const ResultRow& row);
// What a stopped test found in the time it ran: "Aucune erreur détectée pendant les 3 s testées".
std::string stopped_finding(const ResultRow& row);
// The total duration the tests were planned for, as the quick check's headline says it.
std::uint64_t planned_ms(const std::vector<PlannedTest>& tests);
// A rate to three significant digits, grouped: 643 586,8 → "644 000".
std::string three_digits(double value);
// Who or what stopped a stopped test, in words; empty when unknown.
std::string who_stopped(const PlannedTest& test);

// `ended` is the run's end, or the journal's last line after an abrupt end.
Verdict verdict_of(const RunRecord& record, const std::vector<PlannedTest>& tests,
                   const std::optional<platform::LocalTime>& ended);
// The count of tests by how they ended, and a legend line for the names a customer could confuse
// ("arrêté" and "interrompu", "non testé" and "non exécuté") when any of them is counted.
void write_counts(Page& page, const std::vector<PlannedTest>& tests);
std::string legend_text(const std::vector<PlannedTest>& tests);
void write_tests(Page& page, const RunRecord& record, const std::vector<PlannedTest>& tests);
// `index` is the test's place in the run, which makes the table's id.
void write_failure_facts(Page& page, const FailureFacts& facts, std::size_t index);
// `hardware` (when the run read it) names the volumes whose size query did not answer in time,
// which the host's list leaves out, and tells a virtual machine.
void write_machine(Page& page, const Host& host, const hardware::Hardware* hardware);

// Where each test starts on the run's time line, and where the last one ends.
struct Timeline {
  std::vector<double> starts_ms;
  double total_ms = 0;
};

Timeline timeline(const std::vector<ResultRow>& rows);

// The moment a test detected its error, or the last trace of a run that ended abruptly, on the
// run's time line, with the word written beside the mark.
struct FailureMark {
  std::size_t test = 0;
  double at_ms = 0;
  std::string_view label = "erreur";
};

// Charts of every reading across the run (the per-core loads as one strip chart).
void write_charts(Page& page, const RunRecord& record, const Timeline& line, const std::vector<FailureMark>& marks);
// The errors the hardware reported itself during the tests (html_hardware_errors), by gravity:
// uncorrected counts the fatal ones too.
struct HardwareErrorCounts {
  std::uint64_t corrected = 0, uncorrected = 0, warnings = 0;
};
HardwareErrorCounts hardware_error_counts(const std::vector<PlannedTest>& tests);
// "3 erreurs corrigées" (the uncorrected ones when there are, else the corrected ones, else the
// warnings), and "Réussi, mais le matériel a signalé 3 erreurs corrigées pendant le test"; empty
// without any.
std::string hardware_error_words(const HardwareErrorCounts& counts);
std::string hardware_error_sentence(const HardwareErrorCounts& counts);
// The section: the events, and the sources watched and not with why; nothing when there was
// none. Without events, the header's line says so and names the sources ("aucune signalée ·
// journal du noyau surveillé ; ..."); empty when the run kept no facts of them.
void write_hardware_errors(Page& page, const std::vector<PlannedTest>& tests);
std::string hardware_error_summary(const std::vector<PlannedTest>& tests);

// The minimum, mean and maximum of each reading during one test.
void write_test_statistics(Page& page, const ResultRow& row, std::size_t index);

}  // namespace zirtavo::html
