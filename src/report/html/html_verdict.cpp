// The verdict in words at the head of the page, and the count of tests by how they ended.

#include <algorithm>
#include <cmath>

#include "report/html/html_parts.hpp"
#include "report/core_words.hpp"
#include "report/memory_words.hpp"

namespace zirtavo::html {

namespace {

// The names of the tests with an outcome, "Mémoire vive, Stockage".
std::string names_with(const std::vector<PlannedTest>& tests, Outcome outcome) {
  std::string out;
  for (const PlannedTest& test : tests) {
    if (test.outcome != outcome) continue;
    if (!out.empty()) out += ", ";
    out += html::kind_name(test.configuration->kind);
  }
  return out;
}

std::string last_readings(const ResultRow& row) {
  if (row.samples.empty()) return "";
  const Sample& last = row.samples.back();
  std::string out = "charge CPU " + html::french_number(last.cpu_percent, 0) + std::string(html::thin) + "%";
  if (last.cpu_temperature_c && std::isfinite(*last.cpu_temperature_c)) {
    out += ", température CPU " + html::celsius_text(*last.cpu_temperature_c);
  }
  out += ", mémoire disponible " + html::size_text(static_cast<double>(last.available_memory_bytes));
  out += " (à " + html::duration_text(last.elapsed_ms) + " du test)";
  return out;
}

}  // namespace

Verdict verdict_of(const RunRecord& record, const std::vector<PlannedTest>& tests,
                   const std::optional<platform::LocalTime>& ended) {
  std::size_t counts[6] = {};
  for (const PlannedTest& test : tests) ++counts[static_cast<std::size_t>(test.outcome)];
  const auto count = [&](Outcome outcome) { return counts[static_cast<std::size_t>(outcome)]; };

  if (record.abrupt) {
    Verdict verdict{"abrupt", "Arrêt brutal", ""};
    const AbruptEnd& end = *record.abrupt;
    if (end.core) {
      // A per-core cycle: the core under load is the fact people cycle cores for.
      verdict.line = "Arrêt pendant le test du " + core_words(end.core->core, end.core->processors, false);
      verdict.detail = "La machine s’est arrêtée sans que la vérification se termine.";
      if (end.test_index && *end.test_index < tests.size() && tests[*end.test_index].row != nullptr &&
          !tests[*end.test_index].row->samples.empty()) {
        verdict.detail += " Dernières mesures : " + last_readings(*tests[*end.test_index].row) + ".";
      }
    } else if (end.memory_stress && end.test_index && *end.test_index < tests.size()) {
      // The full-memory test: the pass and phase under way say how far its verification got.
      const MemoryStressAt& at = *end.memory_stress;
      const PlannedTest& test = tests[*end.test_index];
      verdict.line = "Arrêt pendant le test de la mémoire complète, passe " + std::to_string(at.pass) + ", motif " +
                     std::string(memory_phase_words(at.phase));
      if (test.row != nullptr) verdict.line += ", après " + html::duration_text(ran_ms(*test.row));
      verdict.detail = "La machine s’est arrêtée sans que la vérification se termine. " + memory_passes_words(at) + ".";
      if (test.row != nullptr && !test.row->samples.empty()) {
        verdict.detail += " Dernières mesures : " + last_readings(*test.row) + ".";
      }
    } else if (end.test_index && *end.test_index < tests.size()) {
      const PlannedTest& test = tests[*end.test_index];
      verdict.line += " pendant le test " + std::string(html::kind_name(test.configuration->kind));
      if (test.row != nullptr) verdict.line += ", après " + html::duration_text(ran_ms(*test.row));
      verdict.detail = "La machine s’est arrêtée sans que la vérification se termine.";
      if (test.row != nullptr && !test.row->samples.empty()) {
        verdict.detail += " Dernières mesures : " + last_readings(*test.row) + ".";
      }
    } else {
      verdict.line += " entre deux tests";
      verdict.detail = "La machine s’est arrêtée sans que la vérification se termine.";
    }
    if (ended) verdict.detail += " Dernière ligne du journal " + html::date_text(ended) + ".";
    return verdict;
  }
  if (count(Outcome::failed) != 0) {
    Verdict verdict{"failed", "Erreur détectée : " + names_with(tests, Outcome::failed), ""};
    for (const PlannedTest& test : tests) {
      if (test.outcome == Outcome::failed && test.row->detail) {
        verdict.line += " — " + french_message(*test.row->detail);
        break;
      }
    }
    return verdict;
  }
  if (count(Outcome::stopped) != 0) {
    for (const PlannedTest& test : tests) {
      if (test.outcome != Outcome::stopped) continue;
      std::string line = "Vérification arrêtée";
      if (const std::string who = who_stopped(test); !who.empty()) line += " par " + who;
      line += " pendant le test " + std::string(html::kind_name(test.configuration->kind));
      if (test.row->detail) line += " (" + french_message(*test.row->detail) + ")";
      return Verdict{"stopped", line, ""};
    }
  }
  const std::size_t untested = count(Outcome::untested) + count(Outcome::not_run);
  if (count(Outcome::passed) == 0) {
    return Verdict{"neutral", "Non testé : aucun test n’a pu être mené à bien", ""};
  }
  if (untested != 0) {
    std::string names = names_with(tests, Outcome::untested);
    if (const std::string not_run = names_with(tests, Outcome::not_run); !not_run.empty()) {
      names += (names.empty() ? "" : ", ") + not_run;
    }
    return Verdict{"neutral",
                   "Aucune erreur détectée ; non testé : " + names, ""};
  }
  if (count(Outcome::passed) == 1) return Verdict{"passed", "Aucune erreur détectée : le test a réussi", ""};
  return Verdict{"passed", "Aucune erreur détectée : les " + std::to_string(count(Outcome::passed)) +
                               " tests ont réussi", ""};
}

void write_counts(Page& page, const std::vector<PlannedTest>& tests) {
  struct Count {
    Outcome outcome;
    std::string_view singular;
    std::string_view plural;
  };
  static constexpr Count labels[] = {
      {Outcome::passed, "réussi", "réussis"},          {Outcome::failed, "en erreur", "en erreur"},
      {Outcome::stopped, "arrêté", "arrêtés"},         {Outcome::untested, "non testé", "non testés"},
      {Outcome::not_run, "non exécuté", "non exécutés"}, {Outcome::interrupted, "interrompu", "interrompus"},
  };
  page.raw("<ul class=\"counts\">");
  for (const Count& label : labels) {
    const auto n = static_cast<std::size_t>(
        std::count_if(tests.begin(), tests.end(), [&](const PlannedTest& test) { return test.outcome == label.outcome; }));
    if (n == 0 && (label.outcome == Outcome::interrupted)) continue;
    page.raw("<li>").text(html::counted(static_cast<double>(n), 0, label.singular, label.plural)).raw("</li>");
  }
  page.raw("</ul>\n");
}

}  // namespace zirtavo::html

namespace zirtavo {

std::string verdict_text(const RunRecord& record) {
  return html::verdict_of(record, html::planned_tests(record), std::nullopt).line;
}

}  // namespace zirtavo
