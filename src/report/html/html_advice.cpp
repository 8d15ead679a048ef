// What a technician should do next, by how a test ended: two or three sentences for each kind
// of failure, for a stopped test, and for an abrupt end as far as its cause is known. The
// printable report and the dashboard's failure panel say the same.

#include "report/html/html_parts.hpp"

namespace zirtavo {

namespace {

using Advice = std::vector<std::string>;

Advice memory_advice() {
  return {"Refaites le test pour confirmer l’erreur.",
          "Testez ensuite les barrettes une à une, puis chacune dans un autre emplacement, pour trouver la barrette "
          "ou l’emplacement en cause ; remettez les réglages de la mémoire (profil d’accélération, fréquence, tension) "
          "à leurs valeurs par défaut dans le micrologiciel.",
          "La position indiquée est un octet du tampon de test, pas une adresse physique ni un emplacement de "
          "barrette."};
}

Advice processor_advice() {
  return {"Le test processeur cœur par cœur nomme le cœur qui calcule faux.",
          "Vérifiez le refroidissement du processeur (ventilateur, radiateur, pâte thermique, poussière) et remettez "
          "ses réglages (fréquence, tension, limites de puissance) à leurs valeurs par défaut dans le micrologiciel."};
}

Advice storage_advice() {
  return {"Sauvegardez d’abord les données de ce disque : une donnée relue fausse annonce souvent une panne.",
          "Lisez ensuite l’état de santé du disque (SMART) et refaites le test ; vérifiez aussi son câble ou son "
          "connecteur."};
}

Advice graphics_advice() {
  return {"Refaites le test pour confirmer l’erreur.",
          "Vérifiez le refroidissement de la carte graphique (ventilateurs, poussière), remettez ses fréquences "
          "d’usine et réinstallez son pilote."};
}

// Chooses advice by the part at fault. The combined processor and memory test and the power test
// count as processor tests here, so memory advice for them needs a failure that names the memory.
Advice advice_for_part(Kind kind) {
  switch (kind) {
    case Kind::memory: return memory_advice();
    case Kind::storage: return storage_advice();
    case Kind::vram: return graphics_advice();
    case Kind::cpu:
    case Kind::linpack:
    case Kind::cpu_ram:
    case Kind::power: return processor_advice();
  }
  // Reached for a value outside the listed kinds, which an enum can hold; the processor advice is
  // the fallback.
  return processor_advice();
}

// What to look at after a restart, as the end of a sentence.
constexpr std::string_view after_restart =
    "vérifiez l’alimentation et les températures, puis lancez le test processeur cœur par cœur et le test de "
    "mémoire sous charge avec le journal activé (--journal) pour voir ce qui lâche.";

// Each cause gets its own wording because the advice differs: a restart points at the hardware,
// while a stopped program does not.
Advice abrupt_advice(AbruptCause cause) {
  switch (cause) {
    case AbruptCause::machine_restarted:
      // `after_restart` is written to follow a comma and so starts with a small letter. Here it
      // opens a sentence, so its first byte is replaced by a capital. Cutting one byte is right
      // only while the text begins with an ASCII letter.
      return {"Un redémarrage pendant un test désigne souvent l’alimentation, une surchauffe ou une instabilité du "
              "processeur ou de la mémoire.",
              "V" + std::string(after_restart.substr(1))};
    case AbruptCause::program_stopped:
      return {"Rien n’indique une panne du matériel : le programme a été fermé, tué ou s’est arrêté, et la machine a "
              "continué de fonctionner.",
              "Relancez la vérification pour tester ce qui n’a pas pu l’être."};
    case AbruptCause::unknown: break;
  }
  // With the cause unknown, both cases are put as conditions and the reader picks the one that
  // fits. Here the shared text follows a comma and is used unchanged.
  return {"Si la machine a redémarré, " + std::string(after_restart),
          "Si seul le programme s’est arrêté, rien n’indique une panne du matériel : relancez la vérification."};
}

}  // namespace

// The texts carry no final full stop, so the caller has to add one where it needs it.
std::string abrupt_test_text(AbruptCause cause) {
  switch (cause) {
    case AbruptCause::machine_restarted: return "La machine a redémarré pendant ce test";
    case AbruptCause::program_stopped:
      return "Le programme s’est arrêté pendant ce test ; la machine a continué de fonctionner";
    case AbruptCause::unknown: break;
  }
  return "Le programme ou la machine s’est arrêté pendant ce test";
}

// `test` is an index into the planned tests, not into the results, so it can name a test that has
// no result row. An index past the end gives no advice.
std::vector<std::string> test_advice(const RunRecord& record, std::size_t test) {
  // Must stay alive until the end of the function, since `planned` refers to one of its items.
  const std::vector<html::PlannedTest> tests = html::planned_tests(record);
  if (test >= tests.size()) return {};
  const html::PlannedTest& planned = tests[test];
  // Comes before the test for a row, so that an interrupted test without a result still gets
  // advice. An interrupted test in a run without a recorded abrupt end goes on to the checks
  // below.
  if (planned.outcome == html::Outcome::interrupted && record.abrupt) return abrupt_advice(record.abrupt->cause);
  if (planned.row == nullptr) return {};
  const Kind kind = planned.configuration->kind;
  switch (planned.row->status) {
    case Status::failed: {
      // Null when the test has no facts or the facts hold no failure; otherwise it points into the
      // existing facts without copying them.
      const FailureFacts* facts =
          planned.facts != nullptr && planned.facts->failure ? &*planned.facts->failure : nullptr;
      // The part named by the failure takes precedence over the kind of test. A `cpu_ram` test
      // whose failure names `memory` gets the memory advice; without a named part it gets the
      // processor advice.
      return advice_for_part(facts != nullptr && facts->part ? *facts->part : kind);
    }
    case Status::temperature_limit:
      return {"Le processeur a atteint la limite de température : vérifiez son refroidissement (ventilateur, "
              "radiateur, pâte thermique, circulation de l’air dans le boîtier) avant de refaire le test.",
              "Un processeur trop chaud ralentit, et il finit par calculer faux ou par arrêter la machine."};
    case Status::insufficient_work:
      return {"La durée était trop courte pour un passage complet de vérification : refaites le test avec une "
              "durée plus longue."};
    case Status::cancelled:
      return {"Le test a été arrêté avant la fin : ce qu’il n’a pas eu le temps de vérifier reste à tester.",
              "Relancez-le pour toute sa durée."};
    // These statuses end in the empty list below: they give the technician nothing to do from
    // here.
    case Status::passed:
    case Status::unavailable:
    case Status::configuration: break;
  }
  return {};
}

}  // namespace zirtavo
