#include "report/html/html_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/json_text.hpp"
#include "core/path_text.hpp"
#include "core/sha256.hpp"
#include "report/html/html_hardware.hpp"
#include "report/html/html_parts.hpp"

namespace zirtavo {

namespace {

using html::Page;

// How one planned test ended, as the verdict and its counts see it.
enum class Outcome : std::uint8_t { passed, failed, stopped, untested, not_run, interrupted };

struct PlannedTest {
  const Test* configuration = nullptr;
  const ResultRow* row = nullptr;     // absent for a test that never started
  const RowFacts* facts = nullptr;    // absent when the run kept none beside its row
  Outcome outcome = Outcome::not_run;
};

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

std::string_view stopper_text(StopCause cause) {
  switch (cause) {
    case StopCause::interrupt: return "l’utilisateur (Ctrl-C)";
    case StopCause::console_closed: return "la fermeture de la console ou de la session";
    case StopCause::stop_button: return "l’utilisateur (bouton Arrêter du tableau de bord)";
    case StopCause::quit: return "la fermeture du tableau de bord";
    case StopCause::temperature_limit: return "la limite de température";
    case StopCause::sensor_lost: return "la perte du capteur de température";
  }
  return "l’utilisateur";
}

std::string who_stopped(const PlannedTest& test) {
  if (test.facts != nullptr && test.facts->stopped_by) return std::string(stopper_text(*test.facts->stopped_by));
  if (test.row != nullptr && test.row->status == Status::temperature_limit) return "la limite de température";
  return "";
}

std::string command_text(RunCommand command) {
  switch (command) {
    case RunCommand::run: return "Test unique (ligne de commande)";
    case RunCommand::suite: return "Suite de tests (ligne de commande)";
    case RunCommand::check: return "Vérification automatique (ligne de commande)";
    case RunCommand::dashboard_run: return "Test lancé depuis le tableau de bord";
    case RunCommand::dashboard_check: return "Vérification automatique lancée depuis le tableau de bord";
  }
  return "";
}

std::string test_title(std::size_t index, Kind kind) {
  return "Test " + std::to_string(index + 1) + " · " + std::string(html::kind_name(kind));
}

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

struct Verdict {
  std::string_view tone;  // passed, failed, stopped, neutral, abrupt
  std::string line;
  std::string detail;
};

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

Verdict verdict_of(const RunRecord& record, const std::vector<PlannedTest>& tests,
                   const std::optional<platform::LocalTime>& ended) {
  std::size_t counts[6] = {};
  for (const PlannedTest& test : tests) ++counts[static_cast<std::size_t>(test.outcome)];
  const auto count = [&](Outcome outcome) { return counts[static_cast<std::size_t>(outcome)]; };

  if (record.abrupt) {
    Verdict verdict{"abrupt", "Arrêt brutal", ""};
    const AbruptEnd& end = *record.abrupt;
    if (end.test_index && *end.test_index < tests.size()) {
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

std::string configuration_text(const Test& test) {
  std::string out = html::duration_text(test.seconds * 1000);
  if (test.threads) out += " · " + html::counted(static_cast<double>(*test.threads), 0, "fil de calcul", "fils de calcul");
  if (test.mib) out += " · " + html::mib_text(*test.mib);
  if (test.directory) out += " · dossier " + utf8_text(*test.directory);
  if (test.max_temp_c) out += " · limite " + html::celsius_text(*test.max_temp_c);
  return out;
}

std::string status_text(const PlannedTest& test) {
  switch (test.outcome) {
    case Outcome::not_run: return "Non exécuté";
    case Outcome::interrupted: return "Interrompu brutalement : la machine s’est arrêtée pendant ce test";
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
    case Status::unavailable:
      if (test.outcome == Outcome::stopped) {
        out = "Arrêté";
        break;
      }
      return "Non testé : test indisponible sur cette machine";
    case Status::configuration: return "Non testé : configuration refusée";
    default: break;
  }
  if (const std::string who = who_stopped(test); !who.empty() && row.status != Status::temperature_limit) {
    out += " par " + who;
  }
  out += " après " + html::duration_text(ran_ms(row)) + " sur " + html::duration_text(row.configuration.seconds * 1000) +
         " prévues";
  return out;
}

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
  const Volume* found = nullptr;
  for (const Volume& volume : host.volumes) {
    const std::string_view mount = volume.mount;
    if (!directory.starts_with(mount)) continue;
    const bool whole = mount.size() == directory.size() || mount.ends_with('/') || mount.ends_with('\\') ||
                       directory[mount.size()] == '/' || directory[mount.size()] == '\\';
    if (whole && (found == nullptr || mount.size() > found->mount.size())) found = &volume;
  }
  return found;
}

std::string share_text(double part, double whole) {
  if (whole <= 0) return "";
  const double percent = 100.0 * part / whole;
  if (percent < 0.1) return " (moins de 0,1" + std::string(html::thin) + "%)";
  return " (" + html::french_number(percent, percent < 10 ? 1 : 0) + std::string(html::thin) + "%)";
}

std::optional<float> highest_temperature(const PlannedTest& test) {
  if (test.facts != nullptr && test.facts->max_cpu_temperature_c) return test.facts->max_cpu_temperature_c;
  std::optional<float> highest;
  for (const Sample& sample : test.row->samples) {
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
  if (row.actual_mib && (kind == Kind::memory || kind == Kind::cpu_ram)) {
    const double tested = static_cast<double>(*row.actual_mib) * 1048576.0;
    page.fact("Mémoire vive vérifiée",
              html::mib_text(*row.actual_mib) + " sur " + html::size_text(static_cast<double>(host.total_memory_bytes)) +
                  " installés" + share_text(tested, static_cast<double>(host.total_memory_bytes)) + ", " +
                  html::size_text(static_cast<double>(host.available_memory_bytes)) + " disponibles au départ");
  }
  if (kind == Kind::storage) {
    const std::string folder = row.configuration.directory ? utf8_text(*row.configuration.directory) : "";
    std::string text = row.actual_mib ? html::mib_text(*row.actual_mib) + " écrits et relus" : "Taille inconnue";
    if (const Volume* volume = folder.empty() ? nullptr : volume_of(host, folder); volume != nullptr && row.actual_mib) {
      text += " sur " + html::size_text(static_cast<double>(volume->available_bytes)) + " libres" +
              share_text(static_cast<double>(*row.actual_mib) * 1048576.0, static_cast<double>(volume->available_bytes)) +
              " du volume " + volume->mount;
    }
    page.fact("Espace de stockage vérifié", text);
    page.fact("Dossier", folder.empty() ? "dossier temporaire du système" : folder);
  }
  if (kind == Kind::vram && row.actual_mib) {
    page.fact("Mémoire graphique vérifiée",
              html::mib_text(*row.actual_mib) + " (la mémoire totale de l’adaptateur n’est pas vérifiée en entier)");
  }
  if (test.facts != nullptr && !test.facts->temperature_sensor) {
    page.fact("Protection thermique", "aucun capteur de température : pas de limite thermique");
  } else if (row.configuration.max_temp_c) {
    page.fact("Protection thermique", "limite à " + html::celsius_text(*row.configuration.max_temp_c));
  }
  if (const auto highest = highest_temperature(test)) {
    page.fact("Température CPU maximale", html::celsius_text(*highest));
  }
}

void write_work(Page& page, const PlannedTest& test) {
  const ResultRow& row = *test.row;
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
  page.fact("Travail vérifié", html::work_text(row.work_unit, row.verified_work));
  // A combined test counts one group for its whole run: a rate of groups says nothing.
  if (!combined && row.verified_work != 0) page.fact("Débit", html::rate_text(row.work_unit, row.work_per_second));
}

std::string_view reread_text(Reread reread) {
  switch (reread) {
    case Reread::still_wrong: return "toujours fausse (bit ou cellule défaillant)";
    case Reread::right_again: return "correcte (erreur passagère)";
    case Reread::different: return "une autre valeur fausse";
  }
  return "";
}

void write_failure_facts(Page& page, const FailureFacts& facts, std::size_t index) {
  const std::string id = "faits-" + std::to_string(index + 1);
  page.raw("<table class=\"facts\" aria-labelledby=\"").raw(id).raw("\">\n<caption id=\"").raw(id);
  page.raw("\">Constat de l’erreur</caption>\n<tbody>\n");
  const auto row = [&](std::string_view term, const std::string& value) {
    page.raw("<tr><th scope=\"row\">").text(term).raw("</th><td>").text(value).raw("</td></tr>\n");
  };
  if (facts.elapsed_ms) row("Moment", "après " + html::duration_text(*facts.elapsed_ms) + " de test");
  if (facts.part) row("Partie en erreur", std::string(html::kind_name(*facts.part)));
  if (facts.buffer_offset) row("Position", "octet " + html::whole_number(*facts.buffer_offset) + " du tampon de test");
  if (facts.file_offset) row("Position", "octet " + html::whole_number(*facts.file_offset) + " du fichier de test");
  if (facts.word_index) row("Position", "mot " + html::whole_number(*facts.word_index) + " de la mémoire graphique");
  if (facts.pixel_index) row("Position", "pixel " + html::whole_number(*facts.pixel_index) + " de l’image");
  if (facts.expected) row("Valeur attendue", html::hex_text(*facts.expected, facts.value_bits));
  if (facts.read) row("Valeur lue", html::hex_text(*facts.read, facts.value_bits));
  if (facts.expected && facts.read) {
    const std::uint64_t differing = *facts.expected ^ *facts.read;
    const auto bits = static_cast<double>(std::popcount(differing));
    row("Bits différents", html::hex_text(differing, facts.value_bits) + " (" +
                               html::counted(bits, 0, "bit", "bits") + ")");
  }
  if (facts.mismatching_words) {
    row("Mots faux dans le bloc vérifié", html::whole_number(*facts.mismatching_words));
  }
  if (facts.reread) row("Relecture", std::string(reread_text(*facts.reread)));
  if (facts.worker) row("Fil de calcul", "n°" + std::string(html::thin) + html::whole_number(*facts.worker));
  if (facts.logical_processor) row("Processeur logique", html::whole_number(*facts.logical_processor));
  if (facts.verified_before) row("Vérifications réussies avant l’erreur", html::whole_number(*facts.verified_before));
  if (facts.residual) row("Résidu", html::french_number(*facts.residual, 3));
  if (facts.pivot) row("Colonne du pivot nul", html::whole_number(*facts.pivot));
  page.raw("</tbody>\n</table>\n");
}

void write_tests(Page& page, const RunRecord& record, const std::vector<PlannedTest>& tests) {
  page.raw("<section aria-labelledby=\"tests\">\n<h2 id=\"tests\">Tests</h2>\n");
  if (tests.empty()) page.raw("<p>Aucun test n’était prévu.</p>\n");
  else page.raw("<div class=\"tests-grid\">\n");
  for (std::size_t index = 0; index < tests.size(); ++index) {
    const PlannedTest& test = tests[index];
    page.raw("<article>\n<h3>").text(test_title(index, test.configuration->kind)).raw("</h3>\n<dl>\n");
    page.raw("<dt>État</dt><dd class=\"").raw(status_class(test.outcome)).raw("\">").text(status_text(test));
    page.raw("</dd>\n");
    if (test.row != nullptr && test.row->detail) {
      page.fact(test.outcome == Outcome::failed ? "Erreur" : "Raison", french_message(*test.row->detail));
    }
    page.fact("Configuration", configuration_text(*test.configuration));
    const bool ran = test.row != nullptr && test.row->status != Status::unavailable &&
                     test.row->status != Status::configuration;
    if (ran) {
      write_coverage(page, test, record.report.host);
      write_work(page, test);
    }
    page.raw("</dl>\n");
    if (test.facts != nullptr && test.facts->failure) write_failure_facts(page, *test.facts->failure, index);
    if (test.row != nullptr) html::write_test_statistics(page, *test.row, index);
    page.raw("</article>\n");
  }
  if (!tests.empty()) page.raw("</div>\n");
  page.raw("</section>\n");
}

// `unanswered` names the volumes whose size query did not answer in time, which the host's list
// leaves out.
void write_machine(Page& page, const Host& host, const std::vector<std::string>& unanswered) {
  page.raw("<section aria-labelledby=\"machine\">\n<h2 id=\"machine\">Machine</h2>\n<dl>\n");
  if (host.machine) page.fact("Nom", *host.machine);
  page.fact("Système", host.os);
  const std::string& architecture = host.machine_architecture.empty() ? host.architecture : host.machine_architecture;
  if (!architecture.empty()) page.fact("Architecture", architecture);
  std::string processor = host.processor;
  if (host.physical_cores) {
    processor += " · " + html::counted(static_cast<double>(*host.physical_cores), 0, "cœur physique", "cœurs physiques");
  }
  processor += " · " + html::counted(static_cast<double>(host.logical_processors), 0, "processeur logique",
                                     "processeurs logiques");
  page.fact("Processeur", processor);
  page.fact("Mémoire vive", html::size_text(static_cast<double>(host.total_memory_bytes)) + " installés · " +
                                html::size_text(static_cast<double>(host.available_memory_bytes)) + " disponibles");
  page.raw("<dt>GPU</dt><dd>");
  if (host.graphics_adapters.empty()) page.raw("Aucun adaptateur recensé");
  for (std::size_t i = 0; i < host.graphics_adapters.size(); ++i) {
    if (i != 0) page.raw(" · ");
    page.text(host.graphics_adapters[i]);
  }
  page.raw("</dd>\n<dt>Volumes</dt><dd>");
  if (host.volumes.empty()) page.raw("Aucun volume recensé");
  else page.raw("<ul>");
  for (const Volume& volume : host.volumes) {
    page.raw("<li>").text(volume.mount).raw(" · ").text(volume.filesystem).raw(" · ");
    page.text(html::size_text(static_cast<double>(volume.available_bytes))).raw(" libres sur ");
    page.text(html::size_text(static_cast<double>(volume.total_bytes))).raw("</li>");
  }
  if (!host.volumes.empty()) page.raw("</ul>");
  page.raw("</dd>\n");
  if (!unanswered.empty()) {
    std::string mounts;
    for (const std::string& mount : unanswered) mounts += (mounts.empty() ? "" : ", ") + mount;
    page.fact("Volumes sans r\u00e9ponse", mounts);
  }
  page.raw("<dt>Capteurs</dt><dd>");
  if (host.sensors.empty()) page.raw("Aucun capteur de température recensé");
  else page.raw("<ul>");
  for (const Sensor& sensor : host.sensors) {
    page.raw("<li>").text(sensor.label).raw(" · ").text(html::celsius_text(sensor.celsius)).raw("</li>");
  }
  if (!host.sensors.empty()) page.raw("</ul>");
  page.raw("</dd>\n</dl>\n</section>\n");
}

// `text` as the body of a CSS string: letters, digits and a few plain signs as they are, every
// other character as a hexadecimal escape, so that no outside text can close the string or
// the style element.
std::string css_string_body(std::string_view text) {
  const std::string valid = json::valid_utf8(text);
  std::string out;
  std::size_t i = 0;
  while (i < valid.size()) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < valid.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    }
    const bool plain = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
                       code == ' ' || code == '.' || code == ',' || code == ':' || code == '-' || code == '_' || code == '/';
    if (plain) {
      out += static_cast<char>(code);
    } else {
      static constexpr std::string_view digits = "0123456789abcdef";
      std::string hex;
      for (std::uint32_t rest = code; rest != 0 || hex.empty(); rest >>= 4) hex.insert(hex.begin(), digits[rest & 15]);
      out += "\\" + hex + " ";
    }
    i += length;
  }
  return out;
}

std::string short_date(const std::optional<platform::LocalTime>& time) {
  if (!time) return "date inconnue";
  const auto two = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  return two(time->day) + "/" + two(time->month) + "/" + std::to_string(time->year) + " " + two(time->hour) + ":" +
         two(time->minute);
}

constexpr std::string_view style_sheet = R"(
:root { color-scheme: light; --ink: #1d2530; --muted: #4a5563; --line: #c9d1db; --accent: #1f5fa8;
  --passed: #1e7b3a; --failed: #b3261e; --stopped: #8a5a00; --neutral: #5b6470; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 62rem; padding: 1rem; font: 15px/1.45 system-ui, "Segoe UI", Roboto, sans-serif; color: var(--ink); background: #f4f6f9; overflow-wrap: anywhere; }
header, section, footer { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 1rem 1.25rem; margin-bottom: 1rem; }
h1 { font-size: 1.45rem; margin: 0 0 .5rem; }
h2 { font-size: 1.2rem; margin: 0 0 .75rem; }
h3 { font-size: 1.05rem; margin: 0 0 .5rem; }
.verdict { font-size: 1.2rem; font-weight: 700; margin: 0 0 .25rem; padding: .35rem .75rem; border-left: 8px solid var(--neutral); background: #eef0f3; }
.verdict.passed { border-color: var(--passed); background: #e6f3ea; color: #14532a; }
.verdict.failed, .verdict.abrupt { border-color: var(--failed); background: #fbe9e7; color: #8c1d16; }
.verdict.stopped { border-color: var(--stopped); background: #fdf3dc; color: #6b4500; }
.verdict.neutral { border-color: var(--neutral); background: #eef0f3; color: #2f3640; }
.verdict-detail { margin: .25rem 0; }
.counts { list-style: none; padding: 0; margin: .4rem 0 .6rem; display: flex; flex-wrap: wrap; gap: .2rem 1rem; color: var(--muted); }
dl { display: grid; grid-template-columns: minmax(7rem, max-content) minmax(0, 1fr); gap: .15rem 1rem; margin: 0; }
dt { color: var(--muted); }
dd { margin: 0; min-width: 0; }
ul { margin: 0; padding-left: 1.2rem; }
ul.parts { padding-left: 0; list-style: none; }
article { border-top: 1px solid var(--line); padding-top: .6rem; margin-top: .6rem; }
article:first-of-type { border-top: 0; padding-top: 0; margin-top: 0; }
.status-passed { color: var(--passed); font-weight: 600; }
.status-failed { color: var(--failed); font-weight: 600; }
.status-stopped { color: var(--stopped); font-weight: 600; }
.status-neutral { color: var(--neutral); font-weight: 600; }
.chart-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(100%, 24rem), 1fr)); gap: .75rem 1.25rem; }
figure { margin: 0; min-width: 0; }
figcaption { font-weight: 600; margin-bottom: .2rem; }
svg { width: 100%; height: auto; display: block; }
svg text { font: 12px system-ui, sans-serif; fill: #1d2530; }
svg .value { text-anchor: end; }
svg .time, svg .axis, svg .test { text-anchor: middle; }
svg .grid { stroke: #8d96a0; stroke-width: .6; stroke-dasharray: 1 2; }
svg .tick { stroke: #333b45; }
svg .frame { fill: none; stroke: #333b45; stroke-width: 1; }
svg .boundary { stroke: #333b45; stroke-width: 1.2; stroke-dasharray: 6 3; }
svg .failure { stroke: var(--failed); stroke-width: 2.2; stroke-dasharray: 2 2; }
svg .failure-label { fill: var(--failed); font-weight: 700; }
svg .series { fill: none; stroke: var(--accent); stroke-width: 1.8; stroke-linejoin: round; }
svg circle.series { fill: var(--accent); }
svg .s0 { fill: #1f5fa8; fill-opacity: .04; } svg .s1 { fill: #1f5fa8; fill-opacity: .12; }
svg .s2 { fill: #1f5fa8; fill-opacity: .2; } svg .s3 { fill: #1f5fa8; fill-opacity: .28; }
svg .s4 { fill: #1f5fa8; fill-opacity: .36; } svg .s5 { fill: #1f5fa8; fill-opacity: .45; }
svg .s6 { fill: #1f5fa8; fill-opacity: .54; } svg .s7 { fill: #1f5fa8; fill-opacity: .64; }
svg .s8 { fill: #1f5fa8; fill-opacity: .75; } svg .s9 { fill: #1f5fa8; fill-opacity: .87; }
svg .s10 { fill: #1f5fa8; fill-opacity: 1; }
svg .key { stroke: #333b45; stroke-width: .6; }
table { border-collapse: collapse; width: 100%; margin-top: .5rem; }
caption { text-align: left; font-weight: 600; }
th, td { border-bottom: 1px solid var(--line); padding: .2rem .4rem; text-align: left; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
table.stats th[scope="row"] { font-weight: 400; }
table.facts { border-left: 4px solid var(--failed); }
footer { color: var(--muted); font-size: .85rem; }
@media (max-width: 40rem) {
  body { padding: .5rem; font-size: 14px; }
  header, section, footer { padding: .75rem; }
  dl { grid-template-columns: minmax(0, 1fr); }
  dd { margin-bottom: .3rem; }
  th, td { padding: .2rem .25rem; }
}
@media print {
  body { background: #fff; max-width: none; padding: 0; font-size: 9pt; line-height: 1.3; }
  header, section, footer { border: 0; border-radius: 0; padding: 0; margin: 0 0 4mm; }
  .verdict { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  article { break-inside: avoid; }
  figure, tr, table.facts { break-inside: avoid; }
  h2, h3, figcaption, caption { break-after: avoid; }
  .chart-grid { grid-template-columns: 1fr 1fr; gap: 2mm 6mm; }
  .tests-grid { display: grid; grid-template-columns: 1fr 1fr; gap: 3mm 6mm; }
  .tests-grid article { border-top: 0; margin: 0; padding: 0; }
  table { margin-top: 1mm; font-size: 8pt; }
  th, td { padding: .2mm 1mm; }
}
)";

}  // namespace

std::string verdict_text(const RunRecord& record) {
  return verdict_of(record, planned_tests(record), std::nullopt).line;
}

std::string report_id(std::string_view report_json) { return sha256_hex(report_json).substr(0, 12); }

std::string report_id(const Report& report) {
  return report_id(json::dump(to_json(report), json::Layout::indented));
}

std::string escape_html(std::string_view text) {
  std::string out;
  Page(out).text(text);
  return out;
}

std::string report_download_name(const Report& report, const std::optional<platform::LocalTime>& started) {
  std::string host;
  for (const char c : report.host.machine.value_or("")) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (safe) host += c;
    else if (!host.empty() && host.back() != '-') host += '-';
    if (host.size() >= 63) break;
  }
  while (!host.empty() && host.back() == '-') host.pop_back();
  std::string name = "zirtavo-check";
  if (!host.empty()) name += "-" + host;
  if (started) {
    const auto two = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    name += "-" + std::to_string(started->year) + two(started->month) + two(started->day) + "-" + two(started->hour) +
            two(started->minute) + two(started->second);
  }
  return name + ".html";
}

std::vector<ChartPoint> keep_bucket_extremes(std::span<const ChartPoint> points, std::size_t buckets) {
  if (points.size() <= buckets || buckets == 0) return {points.begin(), points.end()};
  const double first = points.front().x;
  const double span = points.back().x - first;
  std::vector<ChartPoint> out;
  out.reserve(2 * buckets);
  std::size_t begin = 0;
  while (begin < points.size()) {
    const auto bucket_of = [&](const ChartPoint& point) {
      if (span <= 0) return std::size_t{0};
      const auto bucket = static_cast<std::size_t>((point.x - first) / span * static_cast<double>(buckets));
      return std::min(bucket, buckets - 1);
    };
    const std::size_t bucket = bucket_of(points[begin]);
    std::size_t lowest = begin;
    std::size_t highest = begin;
    std::size_t end = begin + 1;
    for (; end < points.size() && bucket_of(points[end]) == bucket; ++end) {
      if (points[end].y < points[lowest].y) lowest = end;
      if (points[end].y > points[highest].y) highest = end;
    }
    out.push_back(points[std::min(lowest, highest)]);
    if (lowest != highest) out.push_back(points[std::max(lowest, highest)]);
    begin = end;
  }
  return out;
}

std::string html_report(const RunRecord& record, const PageContext& context) {
  const Report& report = record.report;
  const std::vector<PlannedTest> tests = planned_tests(record);
  const html::Timeline line = html::timeline(report.results);
  const Verdict verdict = verdict_of(record, tests, context.ended);
  const std::string id = context.report_id.empty() ? report_id(report) : context.report_id;
  const std::string machine = report.host.machine.value_or("machine sans nom");

  std::vector<html::FailureMark> marks;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (tests[i].facts != nullptr && tests[i].facts->failure && tests[i].facts->failure->elapsed_ms) {
      marks.push_back({i, line.starts_ms[i] + static_cast<double>(*tests[i].facts->failure->elapsed_ms)});
    }
  }

  std::string out;
  out.reserve(65536);
  Page page(out);
  page.raw("<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n");
  page.raw("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">\n");
  page.raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  page.raw("<title>Rapport Zirtavo Check · ").text(machine).raw(" · ").text(short_date(context.started));
  page.raw("</title>\n<style>").raw(style_sheet);
  // Every printed page carries the report's identity and its number.
  page.raw("@page { size: A4; margin: 14mm 12mm 13mm;\n  @top-left { content: \"");
  page.raw(css_string_body("Zirtavo Check · " + machine + " · " + short_date(context.started)));
  page.raw("\"; font: 8pt system-ui, sans-serif; color: #4a5563; }\n  @top-right { content: \"");
  page.raw(css_string_body("rapport " + id));
  page.raw("\"; font: 8pt system-ui, sans-serif; color: #4a5563; }\n");
  page.raw("  @bottom-right { content: \"Page \" counter(page) \" / \" counter(pages); font: 8pt system-ui, sans-serif; }\n}\n");
  page.raw("</style>\n</head>\n<body>\n<main>\n<header>\n<h1>Rapport Zirtavo Check</h1>\n<p class=\"verdict ");
  page.raw(verdict.tone).raw("\">").text(verdict.line).raw("</p>\n");
  if (!verdict.detail.empty()) page.raw("<p class=\"verdict-detail\">").text(verdict.detail).raw("</p>\n");
  write_counts(page, tests);
  page.raw("<dl>\n");
  page.fact("Machine", machine + " · " + report.host.processor);
  page.fact("Début", html::date_text(context.started));
  if (context.ended) page.fact(record.abrupt ? "Dernière trace" : "Fin", html::date_text(context.ended));
  if (record.ended_at_unix_ms || record.abrupt) {
    const std::uint64_t end_ms = record.ended_at_unix_ms.value_or(record.abrupt ? record.abrupt->last_line_unix_ms : 0);
    const std::uint64_t start_ms = report.started_at_unix_s * 1000;
    if (end_ms >= start_ms) page.fact("Durée totale", html::duration_text(end_ms - start_ms));
  } else {
    page.fact("Durée des tests", html::duration_text(static_cast<std::uint64_t>(line.total_ms)));
  }
  page.fact("Type", command_text(record.command));
  page.fact("Identifiant du rapport", id);
  page.raw("</dl>\n</header>\n");

  write_tests(page, record, tests);
  html::write_charts(page, record, line, marks);
  write_machine(page, report.host, record.hardware ? record.hardware->unanswered_volumes : std::vector<std::string>{});
  for (const std::string& section : context.sections) page.raw(section);

  page.raw("</main>\n<footer>\n<p>Zirtavo Check ").text(report.tool_version).raw(" · version du format : ");
  page.raw(std::to_string(report.schema_version)).raw(" · rapport ").text(id).raw(" (début du SHA-256 du rapport JSON)</p>\n");
  page.raw("</footer>\n</body>\n</html>\n");
  return out;
}

PageContext page_context(const RunRecord& record) {
  PageContext context;
  context.started = platform::local_time(record.report.started_at_unix_s);
  std::optional<std::uint64_t> ended_ms = record.ended_at_unix_ms;
  if (record.abrupt) ended_ms = record.abrupt->last_line_unix_ms;
  if (ended_ms) context.ended = platform::local_time(*ended_ms / 1000);
  if (record.hardware) context.sections.push_back(html_hardware_section(*record.hardware));
  return context;
}

std::string html_report(const RunRecord& record) { return html_report(record, page_context(record)); }

std::string html_report(const Report& report, const std::optional<platform::LocalTime>& started) {
  RunRecord record;
  record.report = report;
  for (const ResultRow& row : report.results) record.planned.push_back(row.configuration);
  PageContext context;
  context.started = started;
  return html_report(record, context);
}

std::string html_report(const Report& report) {
  return html_report(report, platform::local_time(report.started_at_unix_s));
}

}  // namespace zirtavo
