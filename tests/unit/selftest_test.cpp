// The self-test over its verifiers: each clean run passes and each injected fault is caught at
// the corrupted place; a detector broken on purpose makes the self-test fail and name it.

#include "selftest/selftest.hpp"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/html/html_report.hpp"
#include "report/html/html_selftest.hpp"
#include "support/desktop_snapshot.hpp"
#include "support/scratch_folder.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;

using testing::DesktopSnapshot;
using testing::Scratch;

// The tests call run_selftest with a scratch folder, a desktop snapshot and a cancel flag, then
// check the SelfTestResult as a structure and through its JSON form. The rows of expected_proofs
// are matched to result.verifiers by index, so their order must be the order in which the
// self-test runs its verifiers. Later tests repeat the call with one condition changed: a blinded
// verifier, a folder that does not exist, or the flag raised from the progress callback. The page
// test runs no verifier: it fills a result by hand, so the numbers it looks for in the HTML are
// fixed.
struct Expected {
  Verifier verifier;
  const char* message;
  const char* location_kind;  // empty: the verifier does not locate
  // The unit follows location_kind: a worker index, a byte offset, or a word or pixel index. With
  // nullopt, the loop wants proof.located to be absent, which is not the same as false.
  std::optional<std::uint64_t> location;
};

// With two workers, the second one is made faulty; the memory word 1.5 MiB + 1234 words in,
// the storage byte 5 MiB + 4321 in, the last word of a 1 MiB VRAM buffer, the first pixel of a
// frame cleared but not drawn (its tag is 0 where frame 1 wants 1).
const Expected expected_proofs[] = {
    {Verifier::cpu_integer, "CPU verification failed in worker 1", "worker", 1},
    {Verifier::cpu_float, "CPU verification failed in worker 1", "worker", 1},
    {Verifier::memory, "RAM mismatch at buffer byte 1582736", "buffer_offset", 1582736},
    {Verifier::storage, "Storage test: storage mismatch in block 5", "file_offset", 5 * 1048576 + 4321},
    {Verifier::linpack, "Le résidu numérique LINPACK dépasse la tolérance.", "", std::nullopt},
    {Verifier::vram, "Erreur de mémoire graphique à l’octet 1048572.", "word_index", 262143},
    {Verifier::render, "Marqueur de trame 3D incorrect au pixel 0, 0.", "pixel_index", 0},
};

// options.verifiers is left alone here, which runs the seven verifiers of the table. The checks
// after the loop rely on that order: index 2 is memory, 3 storage, 5 vram and 6 render.
TEST(SelfTest, EveryVerifierPassesCleanAndCatchesItsFaultAtItsPlace) {
  Scratch scratch("zirtavo-selftest-");
  DesktopSnapshot snapshot;
  std::atomic<bool> cancel{false};
  SelfTestOptions options;
  options.directory = scratch.path;
  options.available_threads = 2;
  // The GPU verifiers run on the software driver here.
  options.adapters = AdapterPolicy::admit_cpu_for_tests;
  // One (index, faulty) pair per progress call. With two runs for each verifier, verifier i owns
  // entries 2i and 2i + 1.
  std::vector<std::pair<std::size_t, bool>> told;
  const SelfTestResult result =
      run_selftest(options, snapshot, cancel, [&](std::size_t index, Verifier, bool faulty) {
        told.emplace_back(index, faulty);
      });
  // This must stop the test on a mismatch: the loop uses the same index in expected_proofs, and a
  // longer result would read past the end of that array.
  ASSERT_EQ(result.verifiers.size(), std::size(expected_proofs));
  for (std::size_t i = 0; i < result.verifiers.size(); ++i) {
    const VerifierProof& proof = result.verifiers[i];
    const Expected& want = expected_proofs[i];
    SCOPED_TRACE(std::string(json_name(want.verifier)));
    EXPECT_EQ(proof.verifier, want.verifier);
    EXPECT_EQ(proof.proof, Proof::passed) << proof.reason;
    ASSERT_TRUE(proof.clean.has_value());
    EXPECT_EQ(proof.clean->status, Status::passed);
    // A clean pass counts as proof only if some work was really verified.
    EXPECT_GT(proof.clean->verified_work, 0u);
    ASSERT_TRUE(proof.faulty.has_value());
    EXPECT_EQ(proof.faulty->status, Status::failed);
    // The message and the location are checked separately because their units can differ. The
    // memory byte is 1572864 + 1234 * 8 = 1582736 in both, but the VRAM message gives byte 262143
    // * 4 = 1048572 while the location is word 262143.
    EXPECT_EQ(proof.faulty->detail, want.message);
    EXPECT_TRUE(proof.detected);
    EXPECT_EQ(proof.location_kind, want.location_kind);
    EXPECT_EQ(proof.location, want.location);
    if (want.location) {
      EXPECT_EQ(proof.located, true);
    } else {
      EXPECT_FALSE(proof.located.has_value());
    }
    ASSERT_TRUE(proof.detection_ms.has_value());
    // Detection happens inside the faulty run, so its delay cannot exceed that run's duration.
    EXPECT_LE(*proof.detection_ms, proof.faulty->elapsed_ms);
    ASSERT_TRUE(proof.facts.has_value());
    // Each clean run and each faulty run was announced, in order.
    ASSERT_GE(told.size(), 2 * i + 2);
    // For memory, i = 2, these are entries 4 and 5: {2, false} for the clean run, then {2, true}
    // for the faulty one.
    EXPECT_EQ(told[2 * i], std::make_pair(i, false));
    EXPECT_EQ(told[2 * i + 1], std::make_pair(i, true));
  }
  // The corrupted memory bit is still wrong when read again; the storage byte too.
  EXPECT_EQ(result.verifiers[2].facts->reread, Reread::still_wrong);
  // A single set bit means that the word read back differs from the expected one in bit 37 and
  // nowhere else.
  EXPECT_EQ(result.verifiers[2].facts->differing_bits(), std::uint64_t{1} << 37);
  EXPECT_EQ(result.verifiers[3].facts->reread, Reread::still_wrong);
  EXPECT_EQ(result.verifiers[6].facts->part, Kind::power);
  EXPECT_EQ(result.verifiers[6].facts->expected, 1u);
  EXPECT_EQ(result.verifiers[6].facts->read, 0u);
  EXPECT_EQ(result.verifiers[5].facts->word_index, 262143u);
  EXPECT_TRUE(result.passed());
  EXPECT_EQ(exit_status(result), 0);

  const json::Record document = to_json(result);
  EXPECT_EQ(document["verdict"], "passed");
  EXPECT_EQ(document["verifiers"].size(), 7u);
  EXPECT_EQ(document["verifiers"][2]["facts"]["reread"], "still_wrong");
  EXPECT_EQ(document["verifiers"][3]["fault"]["location"], 5 * 1048576 + 4321);
}

TEST(SelfTest, ADetectorThatIgnoresItsMismatchFailsTheSelfTestAndIsNamed) {
  for (const Verifier blind : {Verifier::cpu_float, Verifier::memory, Verifier::storage, Verifier::linpack}) {
    SCOPED_TRACE(std::string(json_name(blind)));
    Scratch scratch("zirtavo-selftest-");
    DesktopSnapshot snapshot;
    std::atomic<bool> cancel{false};
    SelfTestOptions options;
    options.directory = scratch.path;
    options.available_threads = 2;
    // The intact integer verifier runs beside the blinded one. Its passed proof shows that
    // blinding stays confined to the verifier named in options.blind.
    options.verifiers = {Verifier::cpu_integer, blind};
    options.blind = blind;
    const SelfTestResult result = run_selftest(options, snapshot, cancel);
    ASSERT_EQ(result.verifiers.size(), 2u);
    EXPECT_EQ(result.verifiers[0].proof, Proof::passed);
    const VerifierProof& broken = result.verifiers[1];
    EXPECT_EQ(broken.verifier, blind);
    EXPECT_EQ(broken.proof, Proof::failed);
    EXPECT_FALSE(broken.detected);
    EXPECT_EQ(broken.reason, "La faute injectée n’a pas été détectée.");
    // One failed proof is enough to fail the whole self-test, although the other verifier passed.
    EXPECT_FALSE(result.passed());
    EXPECT_EQ(exit_status(result), 1);
    const json::Record document = to_json(result);
    EXPECT_EQ(document["verdict"], "failed");
    EXPECT_EQ(document["verifiers"][1]["verifier"], json_name(blind));
    EXPECT_EQ(document["verifiers"][1]["outcome"], "failed");
  }
}

TEST(SelfTest, AVerifierThatCannotRunHereIsUnavailableNeverPassed) {
  // Hardware adapters only, as the program runs: the software driver does not count, and a
  // storage folder that does not exist cannot hold the test file.
  Scratch scratch("zirtavo-selftest-");
  DesktopSnapshot snapshot;
  std::atomic<bool> cancel{false};
  SelfTestOptions options;
  options.directory = scratch.path / "missing";
  // options.adapters keeps its default here, which is what makes the two GPU verifiers
  // unavailable; storage is unavailable because of its folder.
  options.verifiers = {Verifier::vram, Verifier::render, Verifier::storage};
  const SelfTestResult result = run_selftest(options, snapshot, cancel);
  ASSERT_EQ(result.verifiers.size(), 3u);
  for (const VerifierProof& proof : result.verifiers) {
    EXPECT_EQ(proof.proof, Proof::unavailable);
    EXPECT_FALSE(proof.reason.empty());
    // No faulty run is recorded for a verifier that could not run, so a reader must test this
    // optional before using it.
    EXPECT_FALSE(proof.faulty.has_value());
  }
  EXPECT_EQ(result.verifiers[0].reason, std::string(no_hardware_gpu_message));
  // Nothing could run: nothing was proven.
  EXPECT_FALSE(result.passed());
  const json::Record document = to_json(result);
  EXPECT_EQ(document["verifiers"][0]["outcome"], "unavailable");
  EXPECT_TRUE(document["verifiers"][0]["fault"].is_null());
}

TEST(SelfTest, ACancelledSelfTestStopsAndIsNotPassed) {
  DesktopSnapshot snapshot;
  std::atomic<bool> cancel{false};
  SelfTestOptions options;
  options.available_threads = 2;
  // The flag is raised when the second verifier is announced, from inside run_selftest itself, so
  // the cancellation arrives at a known point without a second thread or a timer.
  const SelfTestResult result = run_selftest(options, snapshot, cancel, [&](std::size_t index, Verifier, bool) {
    if (index == 1) cancel = true;
  });
  EXPECT_TRUE(result.cancelled);
  // An upper bound, because the interrupted verifier may or may not leave an entry; what matters
  // is that no third one follows.
  EXPECT_LE(result.verifiers.size(), 2u);
  EXPECT_FALSE(result.passed());
}

TEST(SelfTestPage, TheTableShowsEveryVerifierInFrenchWithEscapedTexts) {
  // The three proofs cover three kinds of table row: a fault found and located, a fault found by a
  // verifier that does not locate, and a verifier that was unavailable.
  SelfTestResult result;
  VerifierProof passed;
  passed.verifier = Verifier::memory;
  passed.proof = Proof::passed;
  passed.clean = ProofRun{Status::passed, std::nullopt, 1000, 1 << 24};
  passed.fault = "Bit 37 inversé";
  passed.location_kind = "buffer_offset";
  passed.location = 1582736;
  passed.faulty = ProofRun{Status::failed, "RAM mismatch at buffer byte 1582736", 12, 0};
  passed.detected = true;
  passed.located = true;
  passed.detection_ms = 11;
  VerifierProof unavailable;
  unavailable.verifier = Verifier::vram;
  unavailable.proof = Proof::unavailable;
  unavailable.reason = "<pas de GPU>";
  VerifierProof linpack;
  linpack.verifier = Verifier::linpack;
  linpack.proof = Proof::passed;
  linpack.clean = ProofRun{Status::passed, std::nullopt, 5511, 40};
  linpack.fault = "Une composante d’une solution augmentée de 1";
  linpack.faulty = ProofRun{Status::failed, "Le résidu numérique LINPACK dépasse la tolérance.", 30, 0};
  // location_kind, location and located stay unset for this proof, which is what gives the "sans
  // objet" cell expected below.
  linpack.detected = true;
  linpack.detection_ms = 1003;
  result.verifiers = {passed, linpack, unavailable};
  result.machine = "atelier <7>";
  result.processor = "Test CPU 3000";
  result.started_at_unix_ms = 1797325507000;
  result.elapsed_ms = 5511;
  const std::string page = html_selftest(result);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"fr\">"));
  // The frame of a run's report: machine, dates, the id of the JSON document on every page.
  const std::string id = report_id(json::dump(to_json(result), json::Layout::indented));
  // The id is computed from the indented JSON text, so a change of layout or of any written value
  // changes it. The page must show this same id for a reader to match it with the document.
  EXPECT_EQ(selftest_id(result), id);
  for (const std::string& part : {
           std::string("<dt>Machine</dt><dd>atelier &lt;7&gt; · Test CPU 3000</dd>"),
           std::string("<dt>Identifiant</dt><dd>") + id + "</dd>",
           std::string("@bottom-right { content: \"Page \" counter(page) \" / \" counter(pages)"),
           // In the style sheet's string, "é" is written as its escape.
           std::string("@top-right { content: \"v\\e9 rification ") + id + "\"",
           std::string("Zirtavo Check · vérification des détecteurs"),
           std::string(" · vérification ") + id + " (début du SHA-256 du document JSON)",
           // Grouped numbers, plain words.
           std::string("réussi en 5\u202F511\u202Fms"),
           std::string("Bit 37 inversé (octet 1\u202F582\u202F736 du tampon)"),
           std::string("<td data-label=\"Délai\" class=\"number\">1\u202F003\u202Fms</td>"),
           std::string("<td data-label=\"Localisée\">sans objet : détecte sans localiser</td>"),
           std::string("Indisponible : &lt;pas de GPU&gt;"),
           std::string("Chaque détecteur disponible a trouvé la faute injectée ; ceux qui localisent l’ont trouvée "
                       "à l’endroit corrompu."),
       }) {
    // The whole part is searched, markup included, so a change in tags or attributes fails here as
    // well as a change of wording. The separators in the numbers are narrow no-break spaces,
    // U+202F, not plain ones.
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  EXPECT_NE(page.find("Mémoire vive"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<atelier"), std::string::npos);
  // Changing one proof is enough to turn the summary sentence: the section works it out from the
  // proofs when it is called.
  result.verifiers[0].proof = Proof::failed;
  EXPECT_NE(html_selftest_section(result).find("Au moins un détecteur n’a pas fait ses preuves."), std::string::npos);
}

}  // namespace
}  // namespace zirtavo
