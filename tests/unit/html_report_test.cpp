/*
 * Builds run records by hand, turns them into the printable French report and looks for exact
 * pieces of text, markup and drawing in it. Small builders make samples, rows, a report and then a
 * record; page_cases gathers finished records with the texts expected and forbidden on their
 * pages, and three tests go through the same set. The other tests change a record at one point, or
 * call the text, advice and chart reduction helpers directly. The expected numbers derive from the
 * builders' constants, so changing one of those affects many tests.
 */
#include "report/html/html_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "core/json_text.hpp"
#include "core/path_text.hpp"
#include "core/sha256.hpp"
#include "report/html/html_parts.hpp"

namespace zirtavo {
namespace {

// Local times as the page shows them, with the offset from UTC in minutes: 60 reads as UTC+01:00.
// They are passed beside the record, whose own clock values give the durations.
const platform::LocalTime started{2026, 12, 14, 9, 5, 7, 60};
const platform::LocalTime ended{2026, 12, 14, 9, 6, 2, 60};

// Counts occurrences that do not overlap, since each search resumes after the last match. The part
// must not be empty, or the search would never move forward.
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

// A sample with its readings; a NaN temperature means no sensor answered.
Sample make_sample(std::uint64_t elapsed_ms, double load, double celsius, int cores = 0) {
  Sample sample;
  sample.elapsed_ms = elapsed_ms;
  sample.cpu_percent = static_cast<float>(load);
  sample.available_memory_bytes = 4294967296;
  const bool temperature = !std::isnan(celsius);
  if (temperature) sample.cpu_temperature_c = static_cast<float>(celsius);
  sample.measurements.push_back(Reading{"cpu.load", "cpu", "Charge globale", "%", load});
  if (temperature) sample.measurements.push_back(Reading{"cpu.temperature", "cpu", "Température CPU", "°C", celsius});
  sample.measurements.push_back(Reading{"memory.load", "memory", "Mémoire utilisée", "%", 41.5});
  // Even cores run at 100 % and odd ones at 0 %, which leaves no value in between and makes the
  // shades of the core chart countable.
  for (int core = 0; core < cores; ++core) {
    sample.measurements.push_back(Reading{"cpu.core." + std::to_string(core), "cpu",
                                          "Cœur logique " + std::to_string(core), "%", core % 2 == 0 ? 100.0 : 0.0});
  }
  sample.measurements.push_back(Reading{"cpu.clock", "cpu", "Fréquence moyenne", "MHz", 3400});
  return sample;
}

// Makes a 3 s row with samples at 300, 1300 and 2300 ms. The load goes 90, 91, 92 and the
// temperature 60, 66.25, 72.5, which gives the averages 91 and 66.25 and the maximum of 72,5 °C
// that the pages are checked for.
ResultRow make_row(Kind kind, Status status, std::optional<std::string> detail, bool temperatures) {
  ResultRow row;
  row.configuration = zirtavo::Test{kind, 3, {}, {}, {}, {}};
  row.status = status;
  row.detail = std::move(detail);
  row.elapsed_ms = 3000;
  row.work_unit = work_unit(kind);
  row.verified_work = 1234567;
  // This is about 1234567 divided by the 3 s of the row. The page rounds it to three significant
  // digits, hence 412 000.
  row.work_per_second = 411522.3;
  for (std::uint64_t second = 0; second < 3; ++second) {
    // Without temperatures each sample gets NaN, which make_sample turns into no reading at all
    // instead of a reading without a value.
    const double temperature = temperatures ? 60.0 + 6.25 * static_cast<double>(second) : std::nan("");
    row.samples.push_back(make_sample(300 + 1000 * second, 90.0 + static_cast<double>(second), temperature));
  }
  return row;
}

// A row that never started its workload: no time, no work, no samples.
ResultRow empty_row(Kind kind, Status status, std::string detail) {
  // The planned 30 s stay in the configuration while the time and work done are zero. The page
  // must then leave out the duration and the charts instead of showing zeros.
  return ResultRow{zirtavo::Test{kind, 30, {}, {}, {}, {}}, status, std::move(detail), 0, work_unit(kind), 0, 0, {}, {}, {}};
}

// The host's figures are round in binary units so that the shares on the page can be checked by
// hand: 8 Gio of memory with 4 available, and volumes of 100 Gio and 1 Tio that are half free.
Report make_report(std::vector<ResultRow> rows) {
  Report report;
  report.tool_version = "9.8.7";
  report.started_at_unix_s = 1797325507;
  report.host.os = "Debian GNU/Linux 12";
  report.host.machine = "atelier-07";
  report.host.architecture = "x86_64";
  report.host.machine_architecture = "x86_64";
  report.host.processor = "Test CPU 3000";
  report.host.logical_processors = 2;
  report.host.total_memory_bytes = 8589934592;
  report.host.available_memory_bytes = 4294967296;
  report.host.volumes.push_back(Volume{"/", "ext4", 107374182400, 53687091200});
  report.host.volumes.push_back(Volume{"/data", "xfs", 1099511627776, 549755813888});
  report.host.sensors.push_back(Sensor{"k10temp Tctl", 45.5f});
  report.results = std::move(rows);
  return report;
}

RowFacts sensed() {
  RowFacts facts;
  facts.temperature_sensor = true;
  return facts;
}

// A record whose rows all ran as planned, each with a sensor, unless changed afterwards.
RunRecord make_record(std::vector<ResultRow> rows, RunCommand command = RunCommand::run) {
  RunRecord record;
  record.report = make_report(std::move(rows));
  record.command = command;
  for (const ResultRow& row : record.report.results) {
    record.planned.push_back(row.configuration);
    record.facts.push_back(sensed());
  }
  // This lies 55 s after the report's start, which is the total duration shown for a run that
  // ended normally.
  record.ended_at_unix_ms = 1797325562000;
  return record;
}

std::string page_of(const RunRecord& record) {
  PageContext context;
  context.started = started;
  context.ended = ended;
  return html_report(record, context);
}

// A memory failure halfway through the test: 1500 ms of 3000 puts the mark at 46 + 304 × 0.5 = 198
// on the charts. The expected and read values differ in their last bit alone, so the page can name
// bit 0.
RunRecord failed_memory_run() {
  ResultRow row = make_row(Kind::memory, Status::failed, "RAM mismatch at buffer byte 9264912", true);
  row.actual_mib = 128;
  RunRecord record = make_record({std::move(row)});
  FailureFacts failure;
  failure.elapsed_ms = 1500;
  failure.buffer_offset = 9264912;
  failure.expected = 0x5555555555555555;
  failure.read = 0x5555555555555554;
  failure.mismatching_words = 1;
  failure.reread = Reread::still_wrong;
  // The facts are set after make_record, which has already given the row a default entry to
  // replace. The label test later changes the time in this same entry.
  record.facts[0].failure = failure;
  return record;
}

// A suite of four planned tests stopped during the second. The row's configuration is changed
// before make_record copies it, so plan and result agree.
RunRecord stopped_suite() {
  ResultRow storage = make_row(Kind::storage, Status::cancelled, std::nullopt, true);
  storage.configuration.seconds = 30;
  // The folder lies under both "/" and "/data". The page has to pick the nearer mount, as its 512
  // Gio free and the share of 0,2 % for 1 Gio belong to /data.
  storage.configuration.directory = path_from_utf8("/data/essais");
  storage.actual_mib = 1024;
  RunRecord record = make_record({make_row(Kind::cpu, Status::passed, std::nullopt, true), std::move(storage)},
                                 RunCommand::suite);
  record.facts[1].stopped_by = StopCause::interrupt;
  // These two have no row and no facts, so they show as not run, with their planned configuration:
  // a memory size for one, threads and a temperature limit for the other.
  record.planned.push_back(zirtavo::Test{Kind::memory, 20, {}, 512, {}, {}});
  record.planned.push_back(zirtavo::Test{Kind::linpack, 10, 2, {}, {}, 90.0f});
  return record;
}

// A run cut short during its second test, as rebuilt from a journal. No end time is known, so the
// last trace ends the run: 1797325515300 ms is 8,3 s after the start.
RunRecord abrupt_run() {
  ResultRow memory = make_row(Kind::memory, Status::passed, std::nullopt, true);
  memory.configuration.seconds = 60;
  // With no elapsed time in the row, its last sample at 2300 ms has to supply the "après 2,3 s" of
  // the verdict.
  memory.elapsed_ms = 0;  // read back from a journal: the row ends with its last sample
  RunRecord record = make_record({make_row(Kind::cpu, Status::passed, std::nullopt, true), std::move(memory)},
                                 RunCommand::check);
  record.planned.push_back(zirtavo::Test{Kind::storage, 30, {}, {}, {}, {}});
  record.ended_at_unix_ms.reset();
  // The 1 is the memory row's index, counted from zero. The cause is left at its default here, so
  // the page must name both the program and the machine as possible.
  record.abrupt = AbruptEnd{1, 1797325515300};
  return record;
}

// A record with the texts its page must and must not contain. The number of charts is also the
// base for the expected test boundaries and failure marks.
struct PageCase {
  const char* name;
  RunRecord record;
  std::vector<std::string> present;
  std::vector<std::string> absent;
  std::size_t charts;
};

// The cases are built anew on each call. A case added here is checked for its texts, for its units
// and for outside resources without further code.
std::vector<PageCase> page_cases() {
  std::vector<PageCase> cases;
  // The reference page: nothing went wrong, so the forbidden texts include the failure marks, the
  // advice and the legend entries that explain outcomes this run does not have.
  cases.push_back({"passed run",
                   make_record({make_row(Kind::cpu, Status::passed, std::nullopt, true)}),
                   {"<p class=\"verdict passed\">Aucune erreur détectée : le test a réussi</p>",
                    "<li>1\u00A0réussi</li><li>0\u00A0en erreur</li><li>0\u00A0arrêté</li><li>0\u00A0non testé</li><li>0\u00A0non exécuté</li>",
                    "le 14 décembre 2026 à 09:05:07 (UTC+01:00)", "<dt>Fin</dt><dd>le 14 décembre 2026 à 09:06:02",
                    "<dt>Durée totale</dt><dd>55\u202Fs</dd>", "Test 1 · Processeur", "Aucune erreur détectée</dd>",
                    "1\u202F234\u202F567\u00A0lots vérifiés", "412\u202F000\u00A0lots vérifiés par seconde",
                    "1\u202F234\u202F567\u00A0lots vérifiés (un lot : des calculs au résultat connu d’avance)</dd>",
                    "<dt>Durée</dt><dd>3\u202Fs sur 3\u202Fs prévues</dd>",
                    "<dt>Température maximale du processeur</dt><dd>72,5\u202F°C</dd>", ">Température CPU (°C)</figcaption>",
                    ">Fréquence moyenne (MHz)</figcaption>", "Zirtavo Check 9.8.7 · version du format : 1",
                    "Debian GNU/Linux 12", "k10temp Tctl · 45,5\u202F°C", "/ · ext4 · 50\u202FGio libres sur 100\u202FGio",
                    "<dt>Type</dt><dd>Test unique (ligne de commande)</dd>"},
                   {"Vérification terminée", "class=\"boundary\"", "class=\"failure\"", "aucun capteur", "Que faire", "Arrêté :"},
                   4});
  // 1234567 bytes are about 1,18 Mio, shown as 1,2, and the rate of 411522.3 bytes per second is
  // 402 Kio/s. The 128 Mio tested are 1,6 % of 8 Gio. The English message must not show, since its
  // French form takes its place.
  cases.push_back({"failed memory run with its facts",
                   failed_memory_run(),
                   {"<p class=\"verdict failed\">Erreur détectée : Mémoire vive — Valeur incorrecte relue à l’octet "
                    "9\u202F264\u202F912 du tampon de test</p>",
                    "<dt>Erreur</dt><dd>Valeur incorrecte relue à l’octet 9\u202F264\u202F912 du tampon de test</dd>",
                    "<dd class=\"status-failed\">Erreur détectée</dd>",
                    "<tr><th scope=\"row\">Moment</th><td>après 1,5\u202Fs de test</td></tr>",
                    "<tr><th scope=\"row\">Position</th><td>octet 9\u202F264\u202F912 du tampon de test</td></tr>",
                    "<tr><th scope=\"row\">Valeur attendue</th><td>0x5555555555555555</td></tr>",
                    "<tr><th scope=\"row\">Valeur lue</th><td>0x5555555555555554</td></tr>",
                    "<tr><th scope=\"row\">Bit différent</th><td>bit\u00A00 (0x0000000000000001)</td></tr>",
                    "<tr><th scope=\"row\">Relecture</th><td>toujours fausse (bit ou cellule défaillant)</td></tr>",
                    "<dt>Mémoire vive vérifiée</dt><dd>128\u202FMio sur 8\u202FGio installés (1,6\u202F%), "
                    "4\u202FGio disponibles au départ</dd>",
                    "1\u202F234\u202F567\u00A0octets vérifiés (1,2\u202FMio)", "402\u202FKio/s",
                    "<dt>Que faire</dt><dd class=\"advice\">Refaites le test pour confirmer l’erreur. Testez ensuite les barrettes une à une",
                    "La position indiquée est un octet du tampon de test, pas une adresse physique ni un emplacement de barrette.</dd>",
                    // The failure at 1.5 s of 3 s, in the middle of the plot.
                    "<line class=\"failure\" x1=\"198.0\" x2=\"198.0\""},
                   {"RAM mismatch", "Aucune erreur détectée", "un lot :"},
                   4});
  {
    // The only row never ran. The verdict must be neither a success nor a failure, and with no
    // samples there is no chart and no table, just a sentence saying so.
    RunRecord unavailable = make_record({empty_row(Kind::vram, Status::unavailable,
                                                   "Aucun GPU matériel accessible avec Metal, Direct3D 12 ou Vulkan.")});
    cases.push_back({"unavailable-only run",
                     std::move(unavailable),
                     {"<p class=\"verdict neutral\">Non testé : aucun test n’a pu être mené à bien</p>",
                      "<dd class=\"status-neutral\">Non testé : test indisponible sur cette machine</dd>",
                      "<dt>Raison</dt><dd>Aucun GPU matériel accessible avec Metal, Direct3D 12 ou Vulkan.</dd>",
                      "<li>1\u00A0non testé</li>", "Aucune mesure n’a été relevée."},
                     {"Erreur détectée", "class=\"status-failed\"", "verdict failed", "<dt>Durée</dt>", "octet", "Débit", "<table"},
                     0});
  }
  {
    // One passed and one unavailable test: the verdict may not read as a plain success, because
    // something was left untested, and names what was. The second row has no samples but still
    // makes a boundary on each of the first row's four charts.
    RunRecord check = make_record({make_row(Kind::cpu, Status::passed, std::nullopt, true),
                                   empty_row(Kind::vram, Status::unavailable, "Aucun GPU")},
                                  RunCommand::check);
    cases.push_back({"check with an unavailable test",
                     std::move(check),
                     {"<p class=\"verdict neutral\">Aucune erreur détectée ; non testé : Mémoire graphique</p>",
                      "<p class=\"verdict-detail\">Les tests longs trouvent ce qu’elle ne voit pas : processeur cœur par "
                      "cœur, mémoire sous charge, stockage.</p>",
                      "<li>1\u00A0réussi</li>", "<li>1\u00A0non testé</li>",
                      "<p class=\"legend\">Non testé : impossible sur cette machine, configuration refusée ou durée trop "
                      "courte pour conclure.</p>"},
                     {"verdict failed", "class=\"status-failed\""},
                     4});
  }
  // Both rows ran for 3 s, and the 3 s quoted in the partial result are those of the stopped test,
  // not the sum of 6. The general success sentence, recognisable by its colon, must not appear on
  // a stopped run.
  cases.push_back({"stopped suite with tests that never ran",
                   stopped_suite(),
                   {"<p class=\"verdict stopped\">Vérification arrêtée par l’utilisateur (Ctrl\u2011C) pendant le test "
                    "Stockage</p>",
                    "<p class=\"verdict-detail\">Aucune erreur détectée pendant les 3\u202Fs testées.</p>",
                    "<dt>Résultat partiel</dt><dd>Aucune erreur détectée pendant les 3\u202Fs testées</dd>",
                    "<dt>Que faire</dt><dd class=\"advice\">Le test a été arrêté avant la fin",
                    "<p class=\"legend\">Arrêté : stoppé avant la fin de sa durée (par l’utilisateur, la limite de "
                    "température ou la perte du capteur) ; non exécuté : jamais commencé, la vérification s’étant arrêtée "
                    "avant.</p>",
                    "<dd class=\"status-stopped\">Arrêté par l’utilisateur (Ctrl\u2011C) après 3\u202Fs sur 30\u202Fs "
                    "prévues</dd>",
                    "<li>1\u00A0réussi</li><li>0\u00A0en erreur</li><li>1\u00A0arrêté</li><li>0\u00A0non testé</li><li>2\u00A0non exécutés</li>",
                    "<h3>Test 3 · Mémoire vive</h3>", "<h3>Test 4 · Calcul LINPACK</h3>",
                    "<dt>Configuration</dt><dd>20\u202Fs · 512\u202FMio</dd>",
                    "<dt>Configuration</dt><dd>10\u202Fs · 2\u00A0fils de calcul · limite 90\u202F°C</dd>",
                    "<dt>Espace de stockage vérifié</dt><dd>1\u202FGio écrits et relus sur 512\u202FGio libres "
                    "(0,2\u202F%) du volume /data</dd>",
                    "<dt>Dossier</dt><dd>/data/essais</dd>", ">Stockage</text>",
                    "<dt>Type</dt><dd>Suite de tests (ligne de commande)</dd>"},
                   {"Aucune erreur détectée :"},
                   4});
  {
    // The 95 degrees come from the message, as the samples of this row peak at 72.5. The page must
    // therefore read the figure out of the text and write it with a comma.
    RunRecord limited = make_record({make_row(Kind::linpack, Status::temperature_limit,
                                              "CPU temperature reached 95.0 \u00B0C", true)});
    limited.facts[0].stopped_by = StopCause::temperature_limit;
    cases.push_back({"temperature limit",
                     std::move(limited),
                     {"<p class=\"verdict stopped\">Vérification arrêtée par la limite de température pendant le test "
                      "Calcul LINPACK (Température CPU de 95,0\u202F°C atteinte)</p>",
                      "Arrêté : limite de température atteinte après 3\u202Fs sur 3\u202Fs prévues"},
                     {},
                     4});
  }
  {
    // Removing the sensor takes three steps: no temperatures in the samples, no sensors on the
    // host and no sensor in the row's facts. Each has its own text on the page, and three charts
    // remain.
    RunRecord bare = make_record({make_row(Kind::cpu, Status::passed, std::nullopt, false)});
    bare.report.host.sensors.clear();
    bare.facts[0].temperature_sensor = false;
    cases.push_back({"run without sensors",
                     std::move(bare),
                     {"<dt>Protection thermique</dt><dd>aucun capteur de température : pas de limite thermique</dd>",
                      "Aucun capteur de température recensé", ">Charge globale (%)</figcaption>"},
                     {"Température CPU (", "Température CPU maximale"},
                     3});
  }
  {
    // The row's own total is a single group at 0.2 per second, which tells a reader little. With
    // the work of each part known, the page lists the parts and must show neither the group nor
    // the rate.
    ResultRow combined = make_row(Kind::cpu_ram, Status::passed, std::nullopt, true);
    combined.verified_work = 1;
    combined.work_per_second = 0.2;
    combined.actual_threads = 2;
    RunRecord mixed = make_record({std::move(combined)});
    // 5368709120 bytes are exactly 5 Gio. Each part has its own unit, so batches and bytes are
    // never added together.
    mixed.facts[0].parts = {PartWork{Kind::cpu, "verified_batches", 1234},
                            PartWork{Kind::memory, "verified_bytes", 5368709120}};
    cases.push_back({"combined test with its parts",
                     std::move(mixed),
                     {"<li>Processeur : 1\u202F234\u00A0lots vérifiés</li>",
                      "<li>Mémoire vive : 5\u202F368\u202F709\u202F120\u00A0octets vérifiés (5\u202FGio)</li>",
                      "<dt>Fils de calcul</dt><dd>2\u00A0fils sur 2\u00A0processeurs logiques</dd>"},
                     {"groupe", "Débit"},
                     4});
  }
  // The readings quoted are those of the interrupted test's last sample: load 92, temperature
  // 72,5, at 2,3 s. The count of "interrompu" is listed apart from the failed tests, although the
  // row has the style of a failure.
  cases.push_back({"abrupt end during the second test",
                   abrupt_run(),
                   {"<p class=\"verdict abrupt\">Arrêt brutal pendant le test Mémoire vive, après 2,3\u202Fs</p>",
                    "Le programme ou la machine s’est arrêté sans que la vérification se termine. Dernières mesures : charge du "
                    "processeur 92\u202F%, température du processeur 72,5\u202F°C, mémoire disponible "
                    "4\u202FGio (à 2,3\u202Fs du test).",
                    "Dernière ligne du journal le 14 décembre 2026 à 09:06:02 (UTC+01:00).",
                    "<dd class=\"status-failed\">Interrompu brutalement : le programme ou la machine s’est arrêté pendant ce "
                    "test</dd>",
                    "Si la machine a redémarré, vérifiez l’alimentation et les températures",
                    "Si seul le programme s’est arrêté, rien n’indique une panne du matériel",
                    ">arrêt brutal</text>",
                    "<h3>Test 3 · Stockage</h3>", "<li>1\u00A0non exécuté</li><li>1\u00A0interrompu</li>",
                    "<dt>Durée totale</dt><dd>8,3\u202Fs</dd>", "<dt>Dernière trace</dt>"},
                   {"Aucune erreur détectée :", "La machine s’est arrêtée", "La machine a redémarré"},
                   4});
  {
    RunRecord restarted = abrupt_run();
    // Knowing that the machine restarted changes the wording throughout: the program is no longer
    // offered as a possible cause, and the advice turns to the power supply.
    restarted.abrupt->cause = AbruptCause::machine_restarted;
    cases.push_back({"a restart of the machine during a test",
                     std::move(restarted),
                     {"<p class=\"verdict-detail\">La machine a redémarré sans que la vérification se termine.",
                      "<dd class=\"status-failed\">Interrompu brutalement : la machine a redémarré pendant ce test</dd>",
                      "Un redémarrage pendant un test désigne souvent l’alimentation",
                      "le test de mémoire sous charge avec le journal activé (--journal)"},
                     {"Le programme", "Rien n’indique une panne du matériel"},
                     4});
  }
  {
    RunRecord killed = abrupt_run();
    // The opposite cause: the machine ran on, so the page must clear the hardware and must not
    // mention the power supply.
    killed.abrupt->cause = AbruptCause::program_stopped;
    cases.push_back({"the program stopped while the machine ran on",
                     std::move(killed),
                     {"<p class=\"verdict-detail\">Le programme s’est arrêté sans que la vérification se termine ; la "
                      "machine a continué de fonctionner.",
                      "<dd class=\"status-failed\">Interrompu brutalement : le programme s’est arrêté pendant ce test ; "
                      "la machine a continué de fonctionner</dd>",
                      "Rien n’indique une panne du matériel : le programme a été fermé, tué ou s’est arrêté"},
                     {"La machine a redémarré", "La machine s’est arrêtée", "alimentation"},
                     4});
  }
  {
    // Three quick tests that passed. The verdict's 15 s are 3 × 5 s as planned, not the 3 × 3 s in
    // the rows. Both loops are needed because make_record has already copied the configurations
    // into the plan.
    RunRecord quick = make_record({make_row(Kind::cpu, Status::passed, std::nullopt, true),
                                   make_row(Kind::memory, Status::passed, std::nullopt, true),
                                   make_row(Kind::storage, Status::passed, std::nullopt, true)},
                                  RunCommand::check);
    for (ResultRow& row : quick.report.results) row.configuration.seconds = 5;
    for (zirtavo::Test& test : quick.planned) test.seconds = 5;
    cases.push_back({"a passing quick check",
                     std::move(quick),
                     {"<p class=\"verdict passed\">Vérification rapide réussie (15\u202Fs)</p>",
                      "<p class=\"verdict-detail\">Les tests longs trouvent ce qu’elle ne voit pas : processeur cœur par "
                      "cœur, mémoire sous charge, stockage.</p>"},
                     {"Aucune erreur détectée : les 3 tests ont réussi", "Arrêté :", "Non testé :"},
                     4});
  }
  return cases;
}

TEST(HtmlReport, PageShowsEachOutcome) {
  for (const PageCase& entry : page_cases()) {
    SCOPED_TRACE(entry.name);
    // Each page is built once and searched many times, and the trace names the case in any failure
    // message.
    const std::string page = page_of(entry.record);
    for (const std::string& part : entry.present) EXPECT_NE(page.find(part), std::string::npos) << part;
    for (const std::string& part : entry.absent) EXPECT_EQ(page.find(part), std::string::npos) << part;
    // The space after the tag's name keeps the count to opening tags and out of the style rules
    // for svg.
    EXPECT_EQ(count(page, "<svg "), entry.charts);
    // Boundaries between tests: one per chart for each test after the first.
    const std::size_t rows = entry.record.report.results.size();
    // With four charts and two rows this gives 4 × 1 boundaries; one row gives none. Taking 1 from
    // an unsigned zero would wrap round, hence the check for an empty list.
    EXPECT_EQ(count(page, "class=\"boundary\""), entry.charts * (rows == 0 ? 0 : rows - 1));
    // A failure is marked on every chart, and so is an abrupt end.
    const bool failed = !entry.record.facts.empty() && entry.record.facts[0].failure;
    const bool abrupt = entry.record.abrupt.has_value();
    EXPECT_EQ(count(page, "<line class=\"failure\""), failed || abrupt ? entry.charts : 0u);
  }
}

// No ASCII space between a number and its unit anywhere in the page's text: a line never
// breaks between them.
TEST(HtmlReport, NumbersStayWithTheirUnits) {
  // The narrow spaces are several bytes long in UTF-8, so the plain space in the pattern matches
  // just the breaking one. The final condition keeps a unit from matching the start of a word,
  // such as the "s" of "selon".
  const std::regex split(R"(\d (o|Kio|Mio|Gio|Tio|s|min|h|%|°C|MHz|lots?|octets?|groupes?|solutions?|bits?|fils?|)"
                         R"(processeurs?|cœurs?|Kio/s|Mio/s)(?![A-Za-z]))");
  for (const PageCase& entry : page_cases()) {
    SCOPED_TRACE(entry.name);
    // Cutting at the end of the style sheet drops its lengths. Tags become newlines and not
    // nothing, so a number closing one cell cannot join the word that opens the next.
    const std::string page = page_of(entry.record);
    // The text only: tags and the style sheet removed.
    std::string text = std::regex_replace(page.substr(page.find("</style>")), std::regex("<[^>]*>"), "\n");
    std::smatch found;
    // The message shows the match and up to 60 bytes before it, as the match alone would not tell
    // where on the page it stands.
    EXPECT_FALSE(std::regex_search(text, found, split)) << found.str(0) << " in «" << found.prefix().str().substr(
        found.prefix().length() > 60 ? found.prefix().length() - 60 : 0) << "»";
  }
}

TEST(HtmlReport, PageIsSelfContainedWithoutScript) {
  for (const PageCase& entry : page_cases()) {
    SCOPED_TRACE(entry.name);
    const std::string page = page_of(entry.record);
    // The page must begin with these very bytes, with nothing before the document type.
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"fr\">")) << page.substr(0, 40);
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                        "style-src 'unsafe-inline'; img-src data:\">"),
              std::string::npos);
    // The two counts differ by the closing bracket. Together they prove one style element without
    // attributes, which the policy above allows as inline style.
    EXPECT_EQ(count(page, "<style>"), 1u);
    EXPECT_EQ(count(page, "<style"), 1u);
    // The list covers elements that load something, the CSS ways to fetch, and the attributes that
    // could point elsewhere. It also bans inline style attributes, so the look of the page stays
    // in its one style sheet.
    for (const char* forbidden : {"<script", "<link", "<img", "<iframe", "<object", "url(", "@import", "http:", "https:", "src=", "href=", "style=\""}) {
      EXPECT_EQ(page.find(forbidden), std::string::npos) << forbidden;
    }
    // Finds event attributes such as onclick by their form instead of from a list: white space,
    // "on", letters and an equals sign, in either letter case.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase)));
    EXPECT_TRUE(page.ends_with("</html>\n"));
  }
}

TEST(HtmlReport, IdentityOnEveryPrintedPage) {
  const RunRecord record = make_record({make_row(Kind::cpu, Status::passed, std::nullopt, true)});
  const std::string page = page_of(record);
  // The identifier is the first 12 hexadecimal digits of the hash over the report's indented JSON.
  // Plan, facts and end time lie outside the report, so they do not alter it, whereas any change
  // to the JSON's layout would.
  const std::string id = sha256_hex(json::dump(to_json(record.report), json::Layout::indented)).substr(0, 12);
  EXPECT_EQ(report_id(record.report), id);
  // The heading of printed pages is written in the style sheet, where \b7 is the CSS escape for a
  // middle dot. The first space after it ends the escape and is swallowed, so the second is the
  // one that shows.
  EXPECT_NE(page.find("<dt>Identifiant du rapport</dt><dd>" + id + "</dd>"), std::string::npos);
  EXPECT_NE(page.find("@top-left { content: \"Zirtavo Check \\b7  atelier-07 \\b7  14/12/2026 09:05\""),
            std::string::npos);
  EXPECT_NE(page.find("@top-right { content: \"rapport " + id + "\""), std::string::npos);
  EXPECT_NE(page.find("counter(page) \" / \" counter(pages)"), std::string::npos);

  // An identifier given by the caller replaces the computed one.
  PageContext given;
  given.report_id = "0123456789ab";
  EXPECT_NE(html_report(record, given).find("<dd>0123456789ab</dd>"), std::string::npos);
}

TEST(HtmlReport, PageWithoutDateSaysSo) {
  // This form takes the bare report and a start time, without a record. With no time the page must
  // say that the date is unknown instead of deriving one from the report's clock value.
  const std::string page = html_report(make_report({make_row(Kind::cpu, Status::passed, std::nullopt, true)}), std::nullopt);
  EXPECT_NE(page.find("<dt>Début</dt><dd>date inconnue</dd>"), std::string::npos);
}

TEST(HtmlReport, ExtraSectionsFollowTheMachine) {
  PageContext context;
  // Sections are inserted as ready markup in the order given; the caller is responsible for their
  // escaping.
  context.sections = {"<section id=\"materiel\"></section>\n", "<section id=\"autotest\"></section>\n"};
  const std::string page = html_report(make_record({make_row(Kind::cpu, Status::passed, std::nullopt, true)}), context);
  const auto machine = page.find("<h2 id=\"machine\">");
  const auto hardware = page.find("<section id=\"materiel\">");
  const auto self_test = page.find("<section id=\"autotest\">");
  ASSERT_NE(machine, std::string::npos);
  // A section that is missing gives npos, the largest value, and the next comparison then fails.
  // The chain thus checks that both extra sections are there as well as their order.
  EXPECT_LT(machine, hardware);
  EXPECT_LT(hardware, self_test);
  EXPECT_LT(self_test, page.find("<footer>"));
}

TEST(HtmlReport, HostileTextInEveryFieldShowsAsText) {
  // Holds the five characters that HTML text and attributes need escaped, each of which must
  // appear in its escaped form below.
  const std::string hostile = "<b>x</b>&\"'";
  const std::string shown = "&lt;b&gt;x&lt;/b&gt;&amp;&quot;&#39;";
  ResultRow row = make_row(Kind::storage, Status::failed, hostile, true);
  row.configuration.directory = path_from_utf8(hostile);
  // The extra reading goes into the last sample alone, which is enough to give it a chart and a
  // line of statistics.
  row.samples.back().measurements.push_back(Reading{"temperature." + hostile, "temperature", hostile, "°C", 50});
  RunRecord record = make_record({std::move(row)});
  Report& report = record.report;
  report.tool_version = hostile;
  report.host.os = hostile;
  report.host.processor = hostile;
  // The host name also lands in the style sheet, inside a CSS string, where HTML escaping does not
  // help. This value tries to close the string, the rule and the style element in turn.
  report.host.machine = hostile + "\"; } body { color: red } @page { content: \"</style><script>";
  report.host.graphics_adapters = {hostile};
  report.host.volumes = {Volume{hostile, hostile, 1, 1}};
  report.host.sensors = {Sensor{hostile, 40.0f}};

  const std::string page = page_of(record);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("x</b>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // One closing tag means that the host name did not end the style sheet early.
  EXPECT_EQ(count(page, "</style>"), 1u);
  // In the printed pages' heading the host name stays inside its CSS string.
  const std::string heading = "@top-left { content: \"";
  const auto string_start = page.find(heading) + heading.size();
  const auto string_end = page.find('"', string_start);
  // The first quote after the heading must be the style sheet's own, recognised by the nine
  // characters that follow it. A quote that came from the host name would be found earlier and be
  // followed by something else.
  EXPECT_EQ(page.substr(string_end, 9), "\"; font: ");
  // The string itself must also be free of characters that have a meaning in CSS or could end the
  // element.
  EXPECT_EQ(page.substr(string_start, string_end - string_start).find_first_of("<>{};\"'"), std::string::npos);
  for (const std::string& context : {
           "<dt>Système</dt><dd>" + shown + "</dd>",                      // system
           "<dt>Processeur</dt><dd>" + shown + " · ",                     // processor
           "<dt>GPU</dt><dd>" + shown + "</dd>",                          // graphics adapter
           "<li>" + shown + " · " + shown + " · ",                         // volume
           "<li>" + shown + " · 40\u202F°C</li>",                         // sensor
           "dossier " + shown,                                            // folder
           "<dt>Erreur</dt><dd>" + shown + "</dd>",                       // message
           ">" + shown + " (°C)</figcaption>",                            // reading's chart
           "<th scope=\"row\">" + shown + " (°C)</th>",                        // reading's statistics
           "Zirtavo Check " + shown + " · ",                              // version
       }) {
    // The surrounding markup is part of each text, so the same value is proved to be escaped at
    // each place and not just somewhere on the page.
    EXPECT_NE(page.find(context), std::string::npos) << context;
  }
}

TEST(HtmlReport, InvalidUtf8IsReplaced) {
  // The stray byte becomes one replacement character, and the bracket after it must still be
  // escaped instead of being taken for part of a broken sequence.
  EXPECT_EQ(escape_html("a\xff<"), "a\uFFFD&lt;");
  EXPECT_EQ(escape_html("é & ü"), "é &amp; ü");
}

TEST(HtmlReport, KnownMessagesInFrench) {
  // Numbers inside a known message are rewritten too: thousands are grouped with a narrow space
  // and the decimal point becomes a comma. Text that the system supplied stays in its own
  // language. A message whose number is not made of digits is no match and is returned unchanged,
  // as is an empty one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RAM mismatch at buffer byte 9264912", "Valeur incorrecte relue à l’octet 9\u202F264\u202F912 du tampon de test"},
      {"CPU verification failed in worker 3", "Résultat de calcul faux détecté par le fil de calcul n°\u202F3"},
      {"storage mismatch in block 12345",
       "Donnée incorrecte relue dans le bloc 12\u202F345 (de 1\u202FMio) du fichier de test"},
      {"CPU temperature reached 95.0 \u00B0C", "Température CPU de 95,0\u202F°C atteinte"},
      {"CPU temperature reached 101.5 \u00B0C", "Température CPU de 101,5\u202F°C atteinte"},
      {"RAM demand exceeds the current budget (20480 MiB)",
       "La mémoire demandée dépasse la mémoire disponible pour le test (20\u202F480\u202FMio)"},
      {"Storage test: No space left on device", "Test de stockage : No space left on device"},
      {"Could not create test file in /mnt/x: Permission denied",
       "Impossible de créer le fichier de test dans /mnt/x: Permission denied"},
      {"Duration ended before a full verification pass", "La durée a pris fin avant un passage complet de vérification"},
      {"Erreur de mémoire graphique à l’octet 4194304.", "Erreur de mémoire graphique à l’octet 4\u202F194\u202F304."},
      // Not quite a known message: shown as it is.
      {"RAM mismatch at buffer byte twelve", "RAM mismatch at buffer byte twelve"},
      {"CPU worker panicked again", "CPU worker panicked again"},
      {"Something else", "Something else"},
      {"", ""},
  };
  for (const auto& [english, french] : cases) EXPECT_EQ(french_message(english), french) << english;
}

TEST(HtmlReport, SingularBelowTwoAndNoneForZero) {
  struct Case {
    std::string shown;
    std::string expected;
  };
  // The noun's number follows the rounded figure: 1.996 is shown as 2 and takes the plural, 1.94
  // keeps the singular. Zero is written as "aucun" or "aucune" by the noun's gender. Above an hour
  // the seconds are dropped, so 3725 s reads 1 h 02 min, and hexadecimal text has one digit for
  // every four bits of width.
  const Case cases[] = {
      {html::work_text("verified_groups", 1), "1\u00A0groupe vérifié"},
      {html::work_text("verified_groups", 2), "2\u00A0groupes vérifiés"},
      {html::work_text("verified_bytes", 0), "aucun octet vérifié"},
      {html::work_text("verified_solutions", 0), "aucune solution vérifiée"},
      {html::work_text("verified_bytes", 1), "1\u00A0octet vérifié"},
      {html::work_text("verified_bytes", 2048), "2\u202F048\u00A0octets vérifiés (2\u202FKio)"},
      {html::rate_text("verified_groups", 0.2), "0,2\u00A0groupe vérifié par seconde"},
      {html::rate_text("verified_batches", 1.996), "2\u00A0lots vérifiés par seconde"},
      {html::rate_text("verified_batches", 1.94), "1,94\u00A0lot vérifié par seconde"},
      {html::rate_text("verified_bytes", 1572864), "1,5\u202FMio/s"},
      // Rates to three significant digits.
      {html::rate_text("verified_batches", 643586.8), "644\u202F000\u00A0lots vérifiés par seconde"},
      {html::rate_text("verified_solutions", 12.3456), "12,3\u00A0solutions vérifiées par seconde"},
      {html::rate_text("verified_bytes", 23.5 * 1073741824.0 + 1234567), "23,5\u202FGio/s"},
      {html::rate_text("verified_bytes", 1000.4), "1\u202F000\u202Fo/s"},
      {html::duration_text(65000), "1\u202Fmin 05\u202Fs"},
      {html::duration_text(3725000), "1\u202Fh 02\u202Fmin"},
      {html::hex_text(0xab, 8), "0xab"},
      {html::hex_text(0xab, 32), "0x000000ab"},
  };
  for (const Case& entry : cases) EXPECT_EQ(entry.shown, entry.expected);
}

TEST(HtmlReport, DownloadNameCarriesHostAndStart) {
  struct Case {
    std::optional<std::string> host;
    std::optional<platform::LocalTime> time;
    std::string name;
  };
  // Characters unfit for a file name are replaced by one hyphen for a whole run, so "é/../"
  // between "Zo" and "x" leaves "Zo-x". None stays at either end, which turns the third name into
  // "script". A host name with nothing usable is left out with its hyphen, just like a missing
  // one, and a missing time likewise.
  const Case cases[] = {
      {"atelier-07", started, "zirtavo-check-atelier-07-20261214-090507.html"},
      {"PC de Zoé/../x", started, "zirtavo-check-PC-de-Zo-x-20261214-090507.html"},
      {"\"><script>", started, "zirtavo-check-script-20261214-090507.html"},
      {"...", started, "zirtavo-check-20261214-090507.html"},
      {std::nullopt, started, "zirtavo-check-20261214-090507.html"},
      {"poste_1", std::nullopt, "zirtavo-check-poste_1.html"},
  };
  for (const Case& entry : cases) {
    Report report = make_report({});
    report.host.machine = entry.host;
    EXPECT_EQ(report_download_name(report, entry.time), entry.name);
  }
}

TEST(HtmlReport, ThirtyTwoLogicalProcessorsMakeOneChart) {
  ResultRow row = make_row(Kind::cpu, Status::passed, std::nullopt, true);
  row.samples.clear();
  // Sixty samples with 32 cores each, replacing the three made by make_row. Load and temperature
  // are constant, so a core's value never changes during the run.
  for (std::uint64_t second = 0; second < 60; ++second) row.samples.push_back(make_sample(300 + 1000 * second, 90, 70, 32));
  RunRecord record = make_record({std::move(row)});
  record.report.host.logical_processors = 32;
  const std::string page = page_of(record);
  EXPECT_EQ(count(page, "<svg "), 5u);  // four readings and the strip chart of the cores
  EXPECT_EQ(count(page, "id=\"graphique-coeurs\""), 1u);
  // The cores may not appear one by one, neither as charts nor in the statistics.
  EXPECT_EQ(page.find("Cœur logique"), std::string::npos);
  EXPECT_NE(page.find("Charge des 32\u00A0processeurs logiques (%)"), std::string::npos);
  // Even cores at 100 %, odd ones at 0 %: one path of each extreme shade, no other.
  EXPECT_EQ(count(page, "<path class=\"s10\""), 1u);
  EXPECT_EQ(count(page, "<path class=\"s0\""), 1u);
  EXPECT_EQ(count(page, "<path class=\"s5\""), 0u);
  // One rectangle per core across the whole run.
  const auto strip = page.find("<path class=\"s10\" d=\"");
  // The path's data is cut out first, as the letter z occurs elsewhere on the page. Each rectangle
  // closes with one z, so 16 of them for the 16 even cores means that equal neighbours in time
  // were merged, not drawn 60 times.
  EXPECT_EQ(count(page.substr(strip, page.find("\"/>", strip) - strip), "z"), 16u);
  // The statistics count the cores on one line.
  EXPECT_NE(page.find("<th scope=\"row\">Charge par processeur logique (%)</th><td class=\"number\">0</td>"
                      "<td class=\"number\">50</td><td class=\"number\">100</td>"),
            std::string::npos);
}

TEST(HtmlReport, ChartsCannotMislead) {
  ResultRow row = make_row(Kind::memory, Status::passed, std::nullopt, true);
  for (Sample& sample : row.samples) {
    // The integer division gives 0, 1 and 2, so the memory moves from 1375 to 1390 Mio. On an axis
    // fitted to those values the small rise would fill the chart.
    sample.measurements.push_back(Reading{"memory.used", "memory", "RAM utilisée", "Mio", 1375.0 + 7.5 * static_cast<double>(sample.elapsed_ms / 1000)});
    // Relies on make_sample putting the load first.
    sample.measurements[0].value = 100;
  }
  const std::string page = page_of(make_record({std::move(row)}));
  // A 100 % load lies below the frame's top (y = 24), on the top grid line (y = 34).
  const auto load = page.find("Charge globale (%)");
  const auto load_line = page.find("<polyline", load);
  // The search is confined to this one polyline, because the frame and the grid lines carry the
  // same heights.
  EXPECT_EQ(page.substr(load_line, page.find("/>", load_line) - load_line).find(",24.0"), std::string::npos);
  EXPECT_NE(page.substr(load_line, page.find("/>", load_line) - load_line).find(",34.0"), std::string::npos);
  EXPECT_NE(page.find(">100</text>", load), std::string::npos);
  // The memory in Mio starts from zero.
  const auto memory = page.find("RAM utilisée (Mio)");
  ASSERT_NE(memory, std::string::npos);
  // The label 0 stands at the bottom of the axis, and the search begins at this chart's title, so
  // a zero on an earlier chart does not count.
  EXPECT_NE(page.find("<text class=\"value\" x=\"41.0\" y=\"138.0\">0</text>", memory), std::string::npos);
}

// An hour of samples, one per second, with 20 readings each: 72000 values that have to fit in a
// page below a million bytes.
TEST(HtmlReport, HourLongRunIsReducedAndSmall) {
  ResultRow row = make_row(Kind::cpu, Status::passed, std::nullopt, true);
  row.samples.clear();
  row.elapsed_ms = 3600000;
  for (std::uint64_t second = 0; second < 3600; ++second) {
    // One sample in the middle jumps to 100 % while the rest stay at 50. Averaging over time would
    // flatten it, so it shows whether the reduction keeps extremes.
    Sample sample = make_sample(300 + 1000 * second, second == 1800 ? 100.0 : 50.0, 70.0);
    for (int core = 0; core < 16; ++core) {
      sample.measurements.push_back(Reading{"cpu.core." + std::to_string(core), "cpu",
                                            "Cœur logique " + std::to_string(core), "%", second == 900 ? 0.0 : 50.0});
    }
    row.samples.push_back(std::move(sample));
  }
  // Four readings and 16 cores. If make_sample changed, the size checked below would no longer be
  // that of the intended load.
  ASSERT_EQ(row.samples.front().measurements.size(), 20u);
  const std::string page = page_of(make_record({std::move(row)}));
  EXPECT_LT(page.size(), 1000000u);
  EXPECT_EQ(count(page, "<svg "), 5u);

  // Found by plain search: a regular expression over these long attributes recurses deeper
  // than a Windows thread's stack allows.
  const std::string opening = "<polyline class=\"series\" points=\"";
  std::size_t lines = 0;
  // Each turn moves past the opening text before looking for the closing quote, so the next search
  // starts inside the line just read and cannot find it again.
  for (auto at = page.find(opening); at != std::string::npos; at = page.find(opening, at)) {
    at += opening.size();
    const auto end = page.find('"', at);
    ASSERT_NE(end, std::string::npos);
    ++lines;
    const std::string points = page.substr(at, end - at);
    // Each point is written as x,y, so commas count points.
    const std::size_t kept = count(points, ",");
    EXPECT_GT(kept, 100u);
    // The plot is 304 units wide, and at most two points are kept per unit: the lowest and the
    // highest. The lower bound above guards against a reduction that keeps hardly anything.
    EXPECT_LE(kept, 2u * 304u);
  }
  // Four lines for five drawings, since the chart of the cores is made of filled paths.
  EXPECT_EQ(lines, 4u);
  // The one-second spike to 100 % (the top grid line, y = 34) survives the reduction.
  const auto first_chart = page.find("<polyline");
  EXPECT_NE(page.find(",34.0", first_chart), std::string::npos);
  // The statistics must come from the full samples or from points that still hold the spike, as
  // the maximum has to read 100.
  EXPECT_NE(page.find("<td class=\"number\">100</td>"), std::string::npos);
}

TEST(HtmlReport, StatisticsOfEveryReadingPerTest) {
  ResultRow second = make_row(Kind::memory, Status::passed, std::nullopt, true);
  // The second test gets a constant load, so its line cannot be mistaken for the first test's, and
  // statistics merged over both would match neither.
  for (Sample& sample : second.samples) sample.measurements[0].value = 10;
  const std::string page = page_of(make_record({make_row(Kind::cpu, Status::passed, std::nullopt, true), std::move(second)}));
  // The columns are minimum, average and maximum. The average temperature of 66.25 is shown as
  // 66,2.
  EXPECT_NE(page.find("<tr><th scope=\"row\">Charge globale (%)</th><td class=\"number\">90</td>"
                      "<td class=\"number\">91</td><td class=\"number\">92</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><th scope=\"row\">Charge globale (%)</th><td class=\"number\">10</td>"
                      "<td class=\"number\">10</td><td class=\"number\">10</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><th scope=\"row\">Température CPU (°C)</th><td class=\"number\">60</td>"
                      "<td class=\"number\">66,2</td><td class=\"number\">72,5</td>"),
            std::string::npos);
  EXPECT_EQ(count(page, "<caption id=\"mesures-"), 2u);
}

// The points before and after a reduction to the given number of buckets, with time first and
// value second.
struct BucketCase {
  const char* name;
  std::vector<ChartPoint> points;
  std::size_t buckets;
  std::vector<ChartPoint> kept;
};

TEST(HtmlReport, KeepsEachBucketsExtremes) {
  // Buckets divide the time span, not the list. In the second case times 0 to 3 keep 9 and 1, and
  // 4 to 7 keep 7 and 2, each pair in time order and not lowest first. Among equal values the
  // first is kept, and a flat bucket gives one point because its lowest and highest are the same.
  // Points at a single instant have a span of zero and share one bucket.
  const std::vector<BucketCase> cases = {
      {"no more points than buckets", {{0, 1}, {1, 5}, {2, 3}}, 3, {{0, 1}, {1, 5}, {2, 3}}},
      {"two buckets, lowest and highest in their order",
       {{0, 5}, {1, 9}, {2, 1}, {3, 4}, {4, 4}, {5, 7}, {6, 2}, {7, 3}},
       2,
       {{1, 9}, {2, 1}, {5, 7}, {6, 2}}},
      {"a lone spike survives", {{0, 0}, {1, 0}, {2, 0}, {3, 100}, {4, 0}, {5, 0}}, 1, {{0, 0}, {3, 100}}},
      {"a flat bucket keeps one point", {{0, 2}, {1, 2}, {2, 2}, {3, 2}}, 2, {{0, 2}, {2, 2}}},
      {"all at one instant", {{5, 1}, {5, 3}, {5, 2}}, 2, {{5, 1}, {5, 3}}},
  };
  for (const BucketCase& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(keep_bucket_extremes(entry.points, entry.buckets), entry.kept);
  }
}

}  // namespace
}  // namespace zirtavo

namespace zirtavo {
namespace {

// Each way a test can end badly gets its own advice, in the report and for the dashboard.
TEST(HtmlReport, EachFailureKindSaysWhatToDoNext) {
  // The optional part says which half of a combined test failed. It is needed because the kind of
  // the whole test does not tell which component the advice should address.
  struct Case {
    const char* name;
    Kind kind;
    Status status;
    std::optional<Kind> part;
    std::string says;
  };
  const Case cases[] = {
      {"memory", Kind::memory, Status::failed, std::nullopt, "Testez ensuite les barrettes une à une"},
      {"processor", Kind::cpu, Status::failed, std::nullopt, "Le test processeur cœur par cœur nomme le cœur"},
      {"LINPACK", Kind::linpack, Status::failed, std::nullopt, "remettez ses réglages (fréquence, tension"},
      {"storage", Kind::storage, Status::failed, std::nullopt, "Sauvegardez d’abord les données de ce disque"},
      {"graphics memory", Kind::vram, Status::failed, std::nullopt, "refroidissement de la carte graphique"},
      {"the memory part of a combined test", Kind::cpu_ram, Status::failed, Kind::memory, "barrettes une à une"},
      {"temperature limit", Kind::cpu, Status::temperature_limit, std::nullopt,
       "Le processeur a atteint la limite de température"},
      {"insufficient work", Kind::linpack, Status::insufficient_work, std::nullopt, "avec une durée plus longue"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    RunRecord record = make_record({make_row(entry.kind, entry.status, std::nullopt, true)});
    if (entry.part) {
      // The facts have no failure until one is created, so this must come before the part is set.
      // The cases without a part show that advice needs no failure facts at all.
      record.facts[0].failure = FailureFacts{};
      record.facts[0].failure->part = entry.part;
    }
    const std::vector<std::string> advice = test_advice(record, 0);
    // The advice is asked for by row index. One to three sentences are allowed, and they are
    // joined before the search so that their order and number may change without breaking a case.
    ASSERT_GE(advice.size(), 1u);
    ASSERT_LE(advice.size(), 3u);
    std::string joined;
    for (const std::string& sentence : advice) joined += sentence + " ";
    EXPECT_NE(joined.find(entry.says), std::string::npos) << joined;
    EXPECT_NE(page_of(record).find("<dt>Que faire</dt>"), std::string::npos);
  }
  // A test that passed or could not run calls for no action, so the list is empty.
  EXPECT_TRUE(test_advice(make_record({make_row(Kind::cpu, Status::passed, std::nullopt, true)}), 0).empty());
  EXPECT_TRUE(test_advice(make_record({empty_row(Kind::vram, Status::unavailable, "Aucun GPU")}), 0).empty());
}

// The bits that differ are named by their number while they are few.
TEST(HtmlReport, DifferingBitsAreNamedByNumber) {
  struct Case {
    std::uint64_t expected;
    std::uint64_t read;
    std::uint8_t bits;
    std::string term;
    std::string value;
  };
  // The differing bits are where expected and read values disagree: 0xff against 0xfe leaves bit
  // 0. The value's width sets the number of hexadecimal digits, two for 8 bits and eight for 32.
  // Two bits are each named with their own mask, while six share one mask followed by their count
  // and numbers.
  const Case cases[] = {
      {0, 0x0008000000000000, 64, "Bit différent", "bit\u00A051 (0x0008000000000000)"},
      {0xff, 0xfe, 8, "Bit différent", "bit\u00A00 (0x01)"},
      {0, 0x80000001, 32, "Bits différents", "bit\u00A00 (0x00000001), bit\u00A031 (0x80000000)"},
      {0, 0x3f, 64, "Bits différents", "0x000000000000003f (6\u00A0bits : 0, 1, 2, 3, 4, 5)"},
  };
  for (const Case& entry : cases) {
    FailureFacts facts;
    facts.expected = entry.expected;
    facts.read = entry.read;
    facts.value_bits = entry.bits;
    const auto rows = failure_fact_rows(facts);
    // With no time, position or second reading known there are three rows: expected, read and
    // difference. The size is asserted first because the third is indexed next.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].first, entry.term);
    EXPECT_EQ(rows[2].second, entry.value);
  }
}

}  // namespace
}  // namespace zirtavo

namespace zirtavo {
namespace {

// The failure's label stays in its drawing: to the right of the mark, or to its left near the
// right edge (the drawing is 360 units wide; the plot ends at 350).
TEST(HtmlReport, TheFailureLabelStaysInsideTheChart) {
  struct Case {
    std::uint64_t at_ms;
    std::string label;
  };
  // At 2950 ms a label to the right would start at 347.9 and have about 12 units left before the
  // drawing's edge, hence the switch to the left of the mark.
  const Case cases[] = {
      {300, "<text class=\"failure-label\" x=\"79.4\""},           // 46 + 304 × 0.1 + 3
      {2950, "<text class=\"failure-label before\" x=\"341.9\""},  // 46 + 304 × 2950 / 3000 − 3
  };
  for (const Case& entry : cases) {
    RunRecord record = failed_memory_run();
    record.facts[0].failure->elapsed_ms = entry.at_ms;
    const std::string page = page_of(record);
    EXPECT_NE(page.find(entry.label), std::string::npos) << entry.label;
  }
  // The second label's x is where its text ends. Without this style rule the text would start
  // there and run out of the drawing.
  EXPECT_NE(page_of(failed_memory_run()).find("svg .failure-label.before { text-anchor: end; }"), std::string::npos);
}

// A test of about a second has a time axis in tenths, not a lone "0 s".
TEST(HtmlReport, AOneSecondTestHasATimeAxis) {
  ResultRow row = make_row(Kind::cpu, Status::passed, std::nullopt, true);
  // The run stops a little before its planned second, with a single sample, which is the shortest
  // case for the axis and for a line of one point.
  row.configuration.seconds = 1;
  row.elapsed_ms = 980;
  row.samples.resize(1);
  row.samples[0].elapsed_ms = 900;
  const std::string page = page_of(make_record({std::move(row)}));
  const auto chart = page.find("Charge globale (%)");
  ASSERT_NE(chart, std::string::npos);
  // Cut down to one chart, from its title to the end of its drawing, so that labels on other
  // charts cannot satisfy the checks.
  const std::string drawing = page.substr(chart, page.find("</svg>", chart) - chart);
  for (const char* label : {">0\u202Fs<", ">0,2\u202Fs<", ">0,4\u202Fs<", ">0,6\u202Fs<", ">0,8\u202Fs<"}) {
    EXPECT_NE(drawing.find(label), std::string::npos) << label;
  }
  // The test ended at 980 ms, so steps of 0,2 s stop at 0,8 and a label for a full second would
  // lie beyond the run.
  EXPECT_EQ(drawing.find(">1\u202Fs<"), std::string::npos);
}

}  // namespace
}  // namespace zirtavo
