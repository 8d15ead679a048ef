// The tests section: one article per planned test with its state, its configuration, what it
// covered against the machine, the work it verified, the facts of its failure and its statistics.

#include <cmath>

#include "core/path_text.hpp"
#include "report/html/html_parts.hpp"

namespace zirtavo::html {

namespace {

// The index counts from zero and the title from one, so index 0 reads "Test 1".
std::string test_title(std::size_t index, Kind kind) {
  return "Test " + std::to_string(index + 1) + " · " + std::string(html::kind_name(kind));
}

// What was asked for, as opposed to what was reached, which write_coverage tells. The duration is
// present for each test; the other settings appear when they were set. Seconds become milliseconds
// because duration_text takes those.
std::string configuration_text(const Test& test) {
  std::string out = html::duration_text(test.seconds * 1000);
  if (test.threads) out += " · " + html::counted(static_cast<double>(*test.threads), 0, "fil de calcul", "fils de calcul");
  if (test.mib) out += " · " + html::mib_text(*test.mib);
  if (test.directory) out += " · dossier " + utf8_text(*test.directory);
  if (test.max_temp_c) out += " · limite " + html::celsius_text(*test.max_temp_c);
  return out;
}

// The outcome settles most cases by itself. Stopped and untested tests need the row's status to
// say why, so a planned test with either outcome must carry a row.
std::string status_text(const PlannedTest& test, const RunRecord& record) {
  switch (test.outcome) {
    case Outcome::not_run: return "Non exécuté";
    case Outcome::interrupted: {
      // The sentence continues after the colon: its first letter (ASCII) in lower case.
      std::string said = abrupt_test_text(record.abrupt ? record.abrupt->cause : AbruptCause::unknown);
      // Accented capitals are left as they are: in UTF-8 their bytes lie outside A to Z, and
      // changing a single byte would break the character.
      if (!said.empty() && said[0] >= 'A' && said[0] <= 'Z') said[0] = static_cast<char>(said[0] - 'A' + 'a');
      return "Interrompu brutalement : " + said;
    }
    case Outcome::passed: return "Aucune erreur détectée";
    case Outcome::failed: return "Erreur détectée";
    case Outcome::stopped:
    case Outcome::untested: break;
  }
  const ResultRow& row = *test.row;
  std::string out;
  switch (row.status) {
    case Status::cancelled: out = "Arrêté"; break;
    case Status::temperature_limit: out = "Arrêté : limite de température atteinte"; break;
    case Status::insufficient_work: return "Non concluant : durée trop courte pour un passage complet de vérification";
    // The same status covers two cases: a test that had begun and was then stopped, which goes on
    // to get its elapsed time, and one that could not run at all, which returns at once.
    case Status::unavailable:
      if (test.outcome == Outcome::stopped) {
        out = "Arrêté";
        break;
      }
      return "Non testé : test indisponible sur cette machine";
    case Status::configuration: return "Non testé : configuration refusée";
    default: break;
  }
  // The temperature limit is left out because its text already names the cause; adding who stopped
  // it would say it twice.
  if (const std::string who = who_stopped(test); !who.empty() && row.status != Status::temperature_limit) {
    out += " par " + who;
  }
  // Both times are given so that the reader can judge how much was done: 90 s run out of 600 s
  // asked for reads as one against the other.
  out += " après " + html::duration_text(ran_ms(row)) + " sur " + html::duration_text(row.configuration.seconds * 1000) +
         " prévues";
  return out;
}

// Follows the outcome alone. An interrupted test takes the failed style, while untested and not
// run share the neutral one, so a test that gave no answer does not look like a success or an
// error.
std::string_view status_class(Outcome outcome) {
  switch (outcome) {
    case Outcome::passed: return "status-passed";
    case Outcome::failed:
    case Outcome::interrupted: return "status-failed";
    case Outcome::stopped: return "status-stopped";
    case Outcome::untested:
    case Outcome::not_run: return "status-neutral";
  }
  return "status-neutral";
}

// The volume that holds `directory`: the longest mount point that starts its path.
const Volume* volume_of(const Host& host, std::string_view directory) {
  // Points into host.volumes, so the result is usable only while that host lives and its list is
  // unchanged. Null means that no mount point matched.
  const Volume* found = nullptr;
  for (const Volume& volume : host.volumes) {
    const std::string_view mount = volume.mount;
    if (!directory.starts_with(mount)) continue;
    // A prefix must end at a path boundary: "/data" holds "/data/x" but not "/database/x", where
    // the next character is "b". A mount that ends in a separator, such as "/", already stops at
    // one. Equal lengths are tested first, which keeps the index below inside the path.
    const bool whole = mount.size() == directory.size() || mount.ends_with('/') || mount.ends_with('\\') ||
                       directory[mount.size()] == '/' || directory[mount.size()] == '\\';
    // With "/" and "/data" both matching "/data/x", the longer one wins whatever their order in
    // the list.
    if (whole && (found == nullptr || mount.size() > found->mount.size())) found = &volume;
  }
  return found;
}

// Gives a suffix with its own leading space, or nothing when the whole is unknown or zero, so
// callers can append it without a test. Half of the whole gives 50, without decimals; 512 MiB of
// 16 GiB is 3.125 %, under 10, and keeps one decimal.
std::string share_text(double part, double whole) {
  if (whole <= 0) return "";
  const double percent = 100.0 * part / whole;
  // One decimal would round a very small share to zero, which would read as nothing tested.
  if (percent < 0.1) return " (moins de 0,1" + std::string(html::thin) + "%)";
  return " (" + html::french_number(percent, percent < 10 ? 1 : 0) + std::string(html::thin) + "%)";
}

// The maximum kept in the facts is preferred to the samples, which serve when it is absent. Needs
// a row, which write_coverage's caller has checked.
std::optional<float> highest_temperature(const PlannedTest& test) {
  if (test.facts != nullptr && test.facts->max_cpu_temperature_c) return test.facts->max_cpu_temperature_c;
  std::optional<float> highest;
  for (const Sample& sample : test.row->samples) {
    // Without the finite test, a NaN taken first would stay as the maximum, since no later reading
    // compares greater than NaN.
    if (sample.cpu_temperature_c && std::isfinite(*sample.cpu_temperature_c) &&
        (!highest || *sample.cpu_temperature_c > *highest)) {
      highest = sample.cpu_temperature_c;
    }
  }
  return highest;
}

// What the test covered, against what the machine has.
void write_coverage(Page& page, const PlannedTest& test, const Host& host) {
  const ResultRow& row = *test.row;
  const Kind kind = row.configuration.kind;
  page.fact("Durée", html::duration_text(ran_ms(row)) + " sur " + html::duration_text(row.configuration.seconds * 1000) +
                         " prévues");
  if (row.actual_threads) {
    page.fact("Fils de calcul",
              html::counted(static_cast<double>(*row.actual_threads), 0, "fil", "fils") + " sur " +
                  html::counted(static_cast<double>(host.logical_processors), 0, "processeur logique",
                                "processeurs logiques"));
  }
  // The kind is tested too, because storage and graphics tests also fill actual_mib, with a size
  // that is not main memory.
  if (row.actual_mib && (kind == Kind::memory || kind == Kind::cpu_ram)) {
    // MiB to bytes, the unit of the host's total, so that the share compares like with like: 1 024
    // MiB becomes 1 073 741 824.
    const double tested = static_cast<double>(*row.actual_mib) * 1048576.0;
    page.fact("Mémoire vive vérifiée",
              html::mib_text(*row.actual_mib) + " sur " + html::size_text(static_cast<double>(host.total_memory_bytes)) +
                  " installés" + share_text(tested, static_cast<double>(host.total_memory_bytes)) + ", " +
                  html::size_text(static_cast<double>(host.available_memory_bytes)) + " disponibles au départ");
  }
  if (kind == Kind::storage) {
    const std::string folder = row.configuration.directory ? utf8_text(*row.configuration.directory) : "";
    std::string text = row.actual_mib ? html::mib_text(*row.actual_mib) + " écrits et relus" : "Taille inconnue";
    // The comparison with free space needs both a named folder and a known size. When one is
    // missing, or no volume matches, the text stays at what was written and read back.
    if (const Volume* volume = folder.empty() ? nullptr : volume_of(host, folder); volume != nullptr && row.actual_mib) {
      text += " sur " + html::size_text(static_cast<double>(volume->available_bytes)) + " libres" +
              share_text(static_cast<double>(*row.actual_mib) * 1048576.0, static_cast<double>(volume->available_bytes)) +
              " du volume " + volume->mount;
    }
    page.fact("Espace de stockage vérifié", text);
    page.fact("Dossier", folder.empty() ? "dossier temporaire du système" : folder);
    // The tested disk's own health: already bad before the test, or counters that moved.
    if (test.facts != nullptr && !test.facts->disk_findings.empty()) {
      page.raw("<dt>Santé du disque</dt><dd><ul class=\"disk-findings\">");
      for (const std::string& finding : test.facts->disk_findings) page.raw("<li>").text(finding).raw("</li>");
      page.raw("</ul></dd>\n");
    }
  }
  if (kind == Kind::vram && row.actual_mib) {
    page.fact("Mémoire graphique vérifiée",
              html::mib_text(*row.actual_mib) + " (la mémoire totale de l’adaptateur n’est pas vérifiée en entier)");
  }
  // A missing sensor comes before the configured limit, because a limit cannot act without a
  // temperature to compare. With no facts at all, the configured limit is shown.
  if (test.facts != nullptr && !test.facts->temperature_sensor) {
    page.fact("Protection thermique", "aucun capteur de température : pas de limite thermique");
  } else if (row.configuration.max_temp_c) {
    page.fact("Protection thermique", "limite à " + html::celsius_text(*row.configuration.max_temp_c));
  }
  if (const auto highest = highest_temperature(test)) {
    page.fact("Température maximale du processeur", html::celsius_text(*highest));
  }
}

// `explained` tells whether the page already said what a batch of the processor's test is.
void write_work(Page& page, const PlannedTest& test, bool& explained) {
  const ResultRow& row = *test.row;
  // Combined tests do work of several kinds, each with its own unit, so their parts are listed one
  // by one. When no parts are known, the row's own total is used below.
  const bool combined = row.configuration.kind == Kind::cpu_ram || row.configuration.kind == Kind::power;
  if (combined && test.facts != nullptr && !test.facts->parts.empty()) {
    page.raw("<dt>Travail vérifié</dt><dd><ul class=\"parts\">");
    for (const PartWork& part : test.facts->parts) {
      page.raw("<li>").text(html::kind_name(part.kind)).raw(" : ").text(html::work_text(part.work_unit, part.verified));
      page.raw("</li>");
    }
    page.raw("</ul></dd>\n");
    return;
  }
  std::string work = html::work_text(row.work_unit, row.verified_work);
  // The explanation is spent only on a row that has batches to show, so a test with no verified
  // work does not use it up.
  if (row.work_unit == "verified_batches" && row.verified_work != 0 && !explained) {
    work += " (un lot : des calculs au résultat connu d’avance)";
    explained = true;
  }
  page.fact("Travail vérifié", work);
  // A combined test counts one group for its whole run: a rate of groups says nothing.
  if (!combined && row.verified_work != 0) page.fact("Débit", html::rate_text(row.work_unit, row.work_per_second));
}

}  // namespace

// Writes one article per planned test in plan order, including those that did not run. Each test
// needs its configuration; the row and the facts may be null and are checked before use here.
void write_tests(Page& page, const RunRecord& record, const std::vector<PlannedTest>& tests) {
  page.raw("<section aria-labelledby=\"tests\">\n<h2 id=\"tests\">Tests</h2>\n");
  if (tests.empty()) page.raw("<p>Aucun test n’était prévu.</p>\n");
  else page.raw("<div class=\"tests-grid\">\n");
  // Lives outside the loop so that write_work explains a batch once for the whole page, not once
  // per test.
  bool batches_explained = false;
  for (std::size_t index = 0; index < tests.size(); ++index) {
    const PlannedTest& test = tests[index];
    page.raw("<article>\n<h3>").text(test_title(index, test.configuration->kind)).raw("</h3>\n<dl>\n");
    page.raw("<dt>État</dt><dd class=\"").raw(status_class(test.outcome)).raw("\">").text(status_text(test, record));
    page.raw("</dd>\n");
    if (test.row != nullptr && test.row->detail) {
      page.fact(test.outcome == Outcome::failed ? "Erreur" : "Raison", french_message(*test.row->detail));
    }
    page.fact("Configuration", configuration_text(*test.configuration));
    // These two statuses mean that the test did no complete work to report, so coverage and work
    // are skipped. This check also guarantees the row that write_coverage and write_work read
    // without testing.
    const bool ran = test.row != nullptr && test.row->status != Status::unavailable &&
                     test.row->status != Status::configuration;
    if (ran) {
      write_coverage(page, test, record.report.host);
      write_work(page, test, batches_explained);
    }
    // A stopped test may have found nothing wrong in the part it did, which is worth saying. With
    // an unavailable status there is no such finding to give.
    if (test.outcome == Outcome::stopped && test.row != nullptr && test.row->status != Status::unavailable) {
      page.fact("Résultat partiel", html::stopped_finding(*test.row));
    }
    if (const auto advice = test_advice(record, index); !advice.empty()) {
      std::string text;
      for (const std::string& sentence : advice) text += (text.empty() ? "" : " ") + sentence;
      page.raw("<dt>Que faire</dt><dd class=\"advice\">").text(text).raw("</dd>\n");
    }
    page.raw("</dl>\n");
    // Failure facts and statistics come after the closing tag of the list, as blocks of their own
    // inside the article.
    if (test.facts != nullptr && test.facts->failure) write_failure_facts(page, *test.facts->failure, index);
    if (test.row != nullptr) html::write_test_statistics(page, *test.row, index);
    page.raw("</article>\n");
  }
  // Same condition as the opening of the grid, so the tags stay balanced when nothing was planned.
  if (!tests.empty()) page.raw("</div>\n");
  page.raw("</section>\n");
}

}  // namespace zirtavo::html
