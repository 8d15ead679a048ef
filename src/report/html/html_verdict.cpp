// The verdict in words at the head of the page, and the count of tests by how they ended.

#include <algorithm>
#include <cmath>

#include "report/html/html_parts.hpp"
#include "report/core_words.hpp"
#include "report/memory_words.hpp"

namespace zirtavo::html {

namespace {

// Declared early because verdict_of calls it and its body comes later, in a second unnamed
// namespace. Both blocks are one namespace within a source file, so the two match.
Verdict workload_verdict(const RunRecord& record, const std::vector<PlannedTest>& tests,
                         const std::optional<platform::LocalTime>& ended);

// The names of the tests with an outcome, "Mémoire vive, Stockage".
std::string names_with(const std::vector<PlannedTest>& tests, Outcome outcome) {
  // Keeps plan order and repeats a kind that was planned twice. An empty string means that no test
  // had the outcome, which workload_verdict uses to place its commas.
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
  // The last sample is the closest reading to the end of the test. Callers check that samples
  // exist before adding their "Dernières mesures" words, so those words are not left without a
  // value.
  const Sample& last = row.samples.back();
  std::string out = "charge du processeur " + html::french_number(last.cpu_percent, 0) + std::string(html::thin) + "%";
  // The temperature is dropped when it is missing or not a finite number; the load and the memory
  // remain.
  if (last.cpu_temperature_c && std::isfinite(*last.cpu_temperature_c)) {
    out += ", température du processeur " + html::celsius_text(*last.cpu_temperature_c);
  }
  out += ", mémoire disponible " + html::size_text(static_cast<double>(last.available_memory_bytes));
  out += " (à " + html::duration_text(last.elapsed_ms) + " du test)";
  return out;
}

// The run's end in one sentence, as far as the boot it is read in tells.
std::string abrupt_detail(AbruptCause cause) {
  switch (cause) {
    case AbruptCause::machine_restarted: return "La machine a redémarré sans que la vérification se termine.";
    case AbruptCause::program_stopped:
      return "Le programme s’est arrêté sans que la vérification se termine ; la machine a continué de fonctionner.";
    case AbruptCause::unknown: break;
  }
  // Names neither the program nor the machine as the one that stopped, because the cause is not
  // known.
  return "Le programme ou la machine s’est arrêté sans que la vérification se termine.";
}

bool quick_check(RunCommand command) { return command == RunCommand::check || command == RunCommand::dashboard_check; }

// What a quick check cannot find, and which longer tests do.
constexpr std::string_view quick_check_limits =
    "Les tests longs trouvent ce qu’elle ne voit pas : processeur cœur par cœur, mémoire sous charge, stockage.";

}  // namespace

// Works in two steps: the tests give a verdict, then errors reported by the hardware adjust it.
// The second step must come last, as it depends on the tone chosen by the first.
Verdict verdict_of(const RunRecord& record, const std::vector<PlannedTest>& tests,
                   const std::optional<platform::LocalTime>& ended) {
  Verdict verdict = workload_verdict(record, tests, ended);
  // What the hardware reported itself: a run whose tests passed is amber for corrected errors,
  // red for uncorrected or fatal ones; any other verdict keeps its words and says it after.
  const HardwareErrorCounts errors = hardware_error_counts(tests);
  const std::string sentence = hardware_error_sentence(errors);
  if (sentence.empty()) return verdict;
  // Uncorrected errors outweigh corrected ones: with 5 corrected and 1 uncorrected the tone is
  // "failed".
  const std::string_view tone = errors.uncorrected != 0 ? "failed" : "warned";
  // A success is replaced as a whole, its detail included, so the page does not announce a success
  // above a hardware error.
  if (verdict.tone == "passed") return Verdict{tone, sentence, ""};
  // The space separates the new sentence from an earlier detail and is left out when there is
  // none.
  if (!verdict.detail.empty()) verdict.detail += " ";
  verdict.detail += "Le matériel a signalé " + hardware_error_words(errors) + " pendant les tests.";
  return verdict;
}

namespace {

// The order of the branches is the order of gravity: abrupt end, error, stop, nothing passed,
// something untested, success. Each returns, so a later branch can rely on the earlier ones being
// ruled out. With one failed and one stopped test, the verdict is the error.
Verdict workload_verdict(const RunRecord& record, const std::vector<PlannedTest>& tests,
                         const std::optional<platform::LocalTime>& ended) {
  // One slot per outcome, indexed by the enumerator's value. A new outcome needs a larger array,
  // or the increment below would write past its end.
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
      // The index comes from the record and the list from the plan, so it is checked against the
      // list's size before use. The core can still be named when the test cannot be found.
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
      verdict.detail = abrupt_detail(end.cause);
      if (test.row != nullptr && !test.row->samples.empty()) {
        verdict.detail += " Dernières mesures : " + last_readings(*test.row) + ".";
      }
    } else {
      verdict.line += " entre deux tests";
      verdict.detail = abrupt_detail(end.cause);
    }
    // Added after whichever branch ran. The date goes into the detail and not into the line, which
    // is why verdict_text can do without it.
    if (ended) verdict.detail += " Dernière ligne du journal " + html::date_text(ended) + ".";
    return verdict;
  }
  if (count(Outcome::failed) != 0) {
    Verdict verdict{"failed", "Erreur détectée : " + names_with(tests, Outcome::failed), ""};
    // The line names each failed test but quotes one message, the first in plan order that has a
    // detail, to keep the headline short.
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
      // The first stopped test gives the verdict and ends the search. The count above is not zero,
      // so the loop is sure to find one.
      if (test.outcome != Outcome::stopped) continue;
      std::string line = "Vérification arrêtée";
      if (const std::string who = who_stopped(test); !who.empty()) line += " par " + who;
      line += " pendant le test " + std::string(html::kind_name(test.configuration->kind));
      if (test.row->detail) line += " (" + french_message(*test.row->detail) + ")";
      std::string detail;
      // An unavailable status has no partial finding to report, so the detail stays empty, as it
      // does for the same case in write_tests.
      if (test.row->status != Status::unavailable) detail = stopped_finding(*test.row) + ".";
      return Verdict{"stopped", line, detail};
    }
  }
  const std::size_t untested = count(Outcome::untested) + count(Outcome::not_run);
  // Also catches an empty plan: with no test passed, nothing may be announced as free of errors.
  if (count(Outcome::passed) == 0) {
    return Verdict{"neutral", "Non testé : aucun test n’a pu être mené à bien", ""};
  }
  if (untested != 0) {
    // Tests that could not conclude come first, then those that did not begin, whatever their
    // places in the plan. The comma is added only when both groups have names.
    std::string names = names_with(tests, Outcome::untested);
    if (const std::string not_run = names_with(tests, Outcome::not_run); !not_run.empty()) {
      names += (names.empty() ? "" : ", ") + not_run;
    }
    return Verdict{"neutral", "Aucune erreur détectée ; non testé : " + names,
                   quick_check(record.command) ? std::string(quick_check_limits) : ""};
  }
  // Reached when at least one test passed and none is left untested. The duration is the planned
  // one, and the limits go with it so that a quick success is not taken for a thorough one.
  if (quick_check(record.command)) {
    return Verdict{"passed", "Vérification rapide réussie (" + html::duration_text(planned_ms(tests)) + ")",
                   std::string(quick_check_limits)};
  }
  // Singular and plural are separate sentences because "les 1 tests" would be wrong.
  if (count(Outcome::passed) == 1) return Verdict{"passed", "Aucune erreur détectée : le test a réussi", ""};
  return Verdict{"passed", "Aucune erreur détectée : les " + std::to_string(count(Outcome::passed)) +
                               " tests ont réussi", ""};
}

}  // namespace

void write_counts(Page& page, const std::vector<PlannedTest>& tests) {
  struct Count {
    Outcome outcome;
    std::string_view singular;
    std::string_view plural;
  };
  // The order here is the order on the page. Each label has both forms, from which counted picks
  // according to the number.
  static constexpr Count labels[] = {
      {Outcome::passed, "réussi", "réussis"},          {Outcome::failed, "en erreur", "en erreur"},
      {Outcome::stopped, "arrêté", "arrêtés"},         {Outcome::untested, "non testé", "non testés"},
      {Outcome::not_run, "non exécuté", "non exécutés"}, {Outcome::interrupted, "interrompu", "interrompus"},
  };
  page.raw("<ul class=\"counts\">");
  for (const Count& label : labels) {
    const auto n = static_cast<std::size_t>(
        std::count_if(tests.begin(), tests.end(), [&](const PlannedTest& test) { return test.outcome == label.outcome; }));
    // Zero is worth showing for the other outcomes, as in "0 en erreur", but an interruption is
    // rare enough to appear only when there was one.
    if (n == 0 && (label.outcome == Outcome::interrupted)) continue;
    page.raw("<li>").text(html::counted(static_cast<double>(n), 0, label.singular, label.plural)).raw("</li>");
  }
  page.raw("</ul>\n");
  if (const std::string legend = legend_text(tests); !legend.empty()) {
    page.raw("<p class=\"legend\">").text(legend).raw("</p>\n");
  }
}

// Explains only the outcomes found among the tests. Passed and failed have no entry, so a run made
// up of those gives an empty legend and write_counts omits the paragraph.
std::string legend_text(const std::vector<PlannedTest>& tests) {
  struct Entry {
    Outcome outcome;
    std::string_view text;
  };
  static constexpr Entry entries[] = {
      {Outcome::stopped,
       "arrêté : stoppé avant la fin de sa durée (par l’utilisateur, la limite de température ou la perte du capteur)"},
      {Outcome::interrupted, "interrompu : le programme ou la machine s’est arrêté brutalement pendant le test"},
      {Outcome::untested,
       "non testé : impossible sur cette machine, configuration refusée ou durée trop courte pour conclure"},
      {Outcome::not_run, "non exécuté : jamais commencé, la vérification s’étant arrêtée avant"},
  };
  std::string out;
  for (const Entry& entry : entries) {
    const bool counted = std::any_of(tests.begin(), tests.end(),
                                     [&](const PlannedTest& test) { return test.outcome == entry.outcome; });
    if (!counted) continue;
    out += (out.empty() ? "" : " ; ") + std::string(entry.text);
  }
  if (!out.empty()) {
    // Entries are stored in lower case because they may fall after a semicolon; the first one used
    // gets its capital here. The arithmetic works on one ASCII letter, so each entry must start
    // with an unaccented one: "arrêté" becomes "Arrêté".
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    out += ".";
  }
  return out;
}

}  // namespace zirtavo::html

namespace zirtavo {

std::string verdict_text(const RunRecord& record) {
  // Goes through the same verdict_of as the page, so hardware errors change this line too. No end
  // time is passed, since it would affect the detail alone, which is dropped here.
  return html::verdict_of(record, html::planned_tests(record), std::nullopt).line;
}

}  // namespace zirtavo
