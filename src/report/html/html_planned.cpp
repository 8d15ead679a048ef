// The planned tests of a run as the page's sections see them: each with its row, its facts and
// how it ended, and who stopped a test that was stopped.

#include <algorithm>

#include "report/html/html_parts.hpp"

namespace zirtavo::html {

namespace {

Outcome outcome_of(const ResultRow& row, const RowFacts* facts) {
  switch (row.status) {
    case Status::passed: return Outcome::passed;
    case Status::failed: return Outcome::failed;
    case Status::cancelled:
    case Status::temperature_limit: return Outcome::stopped;
    case Status::unavailable:
      return facts != nullptr && facts->stopped_by == StopCause::sensor_lost ? Outcome::stopped : Outcome::untested;
    case Status::insufficient_work:
    case Status::configuration: return Outcome::untested;
  }
  return Outcome::untested;
}

std::string_view stopper_text(StopCause cause) {
  switch (cause) {
    case StopCause::interrupt: return "l’utilisateur (Ctrl\u2011C)";
    case StopCause::console_closed: return "la fermeture de la console ou de la session";
    case StopCause::stop_button: return "l’utilisateur (bouton Arrêter du tableau de bord)";
    case StopCause::quit: return "la fermeture du tableau de bord";
    case StopCause::temperature_limit: return "la limite de température";
    case StopCause::sensor_lost: return "la perte du capteur de température";
  }
  return "l’utilisateur";
}

}  // namespace

std::vector<PlannedTest> planned_tests(const RunRecord& record) {
  const std::vector<ResultRow>& rows = record.report.results;
  const std::size_t count = std::max(rows.size(), record.planned.size());
  std::vector<PlannedTest> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    PlannedTest& test = out[i];
    if (i < rows.size()) {
      test.row = &rows[i];
      test.configuration = &rows[i].configuration;
      if (i < record.facts.size()) test.facts = &record.facts[i];
      test.outcome = outcome_of(rows[i], test.facts);
    } else {
      test.configuration = &record.planned[i];
    }
    if (record.abrupt && record.abrupt->test_index == i) test.outcome = Outcome::interrupted;
  }
  return out;
}

// How long a test ran: its row's time, or its last sample's when that is later (a row read
// back from a journal ends with its last sample).
std::uint64_t ran_ms(const ResultRow& row) {
  std::uint64_t ran = row.elapsed_ms;
  for (const Sample& sample : row.samples) ran = std::max(ran, sample.elapsed_ms);
  return ran;
}

std::string stopped_finding(const ResultRow& row) {
  return "Aucune erreur détectée pendant les " + html::duration_text(ran_ms(row)) + " testées";
}

std::uint64_t planned_ms(const std::vector<PlannedTest>& tests) {
  std::uint64_t total = 0;
  for (const PlannedTest& test : tests) total += test.configuration->seconds * 1000;
  return total;
}

std::string who_stopped(const PlannedTest& test) {
  if (test.facts != nullptr && test.facts->stopped_by) return std::string(stopper_text(*test.facts->stopped_by));
  if (test.row != nullptr && test.row->status == Status::temperature_limit) return "la limite de température";
  return "";
}

}  // namespace zirtavo::html
