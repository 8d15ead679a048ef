/*
 * Checks the French text and HTML that report a full-memory test, and the sizing of the memory
 * such a test takes. The coverage and plan tests call their functions with plain byte counts. The
 * section tests share outcome_with_errors, which builds a finished result with a chosen number of
 * wrong words, and then search the returned HTML for fragments. Changing a figure in that helper
 * therefore changes the percentages, chart positions and row counts expected further down.
 */
#include <gtest/gtest.h>

#include <regex>

#include "memory_stress/stress_document.hpp"
#include "memory_stress/stress_html.hpp"

namespace zirtavo::memory_stress {
namespace {

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

TEST(MemoryStressCoverage, StatesWhatWasVerifiedAgainstWhatIsInstalled) {
  struct Case {
    std::uint64_t covered;
    std::uint64_t installed;
    std::uint64_t passes;
    const char* text;
  };
  // The percentage is a whole number: 0.5 of 16 GiB is 3.125 % and shows as 3 %. Only one pass
  // takes the singular; zero keeps the plural "passes".
  const Case cases[] = {
      {static_cast<std::uint64_t>(21.2 * gib), static_cast<std::uint64_t>(23.5 * gib), 12,
       "21,2 Gio vérifiés sur 23,5 Gio installés (90 %), 12 passes, 8 motifs"},
      {gib / 2, 16 * gib, 1, "0,5 Gio vérifiés sur 16,0 Gio installés (3 %), 1 passe, 8 motifs"},
      {0, 8 * gib, 0, "0,0 Gio vérifiés sur 8,0 Gio installés (0 %), 0 passes, 8 motifs"},
  };
  for (const Case& c : cases) EXPECT_EQ(coverage_text(c.covered, c.installed, c.passes), c.text);
  EXPECT_EQ(not_covered_text(20 * gib, 23 * gib),
            "Non vérifiés : 3,0 Gio, la mémoire que le système et les autres programmes occupaient pendant le test");
}

TEST(MemoryStressPlan, TakesTheShareButLeavesTwiceTheFloor) {
  // 3 % of 16 GiB is the floor; twice it stays free whatever the share.
  const std::uint64_t total = 16 * gib;
  // Divides before multiplying, in integers, so the expected bytes match exactly: 171798691 * 3 =
  // 515396073, about 491 MiB.
  const std::uint64_t floor = total / 100 * 3;
  // 90 % of 10 GiB leaves 1 GiB free, just over twice the floor (about 983 MiB), so the share
  // stands.
  EXPECT_EQ(planned_bytes(90, 10 * gib, total), 10 * gib / 100 * 90);
  // 95 % of 2 GiB would leave only about 102 MiB, so the floor decides instead of the share.
  EXPECT_EQ(planned_bytes(95, 2 * gib, total), 2 * gib - 2 * floor);
  // With less available than twice the floor the plan is zero; an unsigned subtraction would wrap
  // to a huge size.
  EXPECT_EQ(planned_bytes(90, floor, total), 0u);
}

// The errors sit on consecutive words from 1 GiB on, the start of the second of two 1 GiB slices,
// which is why they name thread 1. Each differs from its expected zero in bit 9 and reads the same
// wrong value again.
StressOutcome outcome_with_errors(std::size_t count) {
  StressOutcome outcome;
  outcome.prepared = true;
  outcome.threads = 2;
  outcome.installed_bytes = 16 * gib;
  outcome.slice_bytes = gib;
  outcome.record.reserved_bytes = 2 * gib;
  outcome.record.covered_bytes = 2 * gib;
  outcome.record.passes = 3;
  outcome.record.error_count = count;
  for (std::size_t i = 0; i < count; ++i) {
    workload::StressError error;
    error.offset = gib + i * 8;
    error.expected = 0;
    error.read = 0x200;
    error.reread_value = 0x200;
    error.reread = Reread::still_wrong;
    error.thread = 1;
    error.phase = workload::StressPhase::inversion_up;
    error.pass = 2;
    outcome.record.errors.push_back(error);
  }
  return outcome;
}

TEST(MemoryStressSection, ErrorsGetATableAndAChartOfWhereTheyWere) {
  const std::string section = html_stress_section(outcome_with_errors(2));
  EXPECT_NE(section.find("<h2>Test de la mémoire complète</h2>"), std::string::npos);
  EXPECT_NE(section.find("2,0 Gio vérifiés sur 16,0 Gio installés (13 %), 3 passes, 8 motifs"), std::string::npos);
  EXPECT_NE(section.find("2 mots faux"), std::string::npos);
  EXPECT_NE(section.find("toujours fausse (bit ou cellule défaillant)"), std::string::npos);
  EXPECT_NE(section.find("Inversion montante"), std::string::npos);
  EXPECT_NE(section.find("module inconnu"), std::string::npos);
  // One mark per error, half-way along the chart (the errors are at the second slice's start),
  // with coordinates as SVG reads them.
  const std::regex mark("<line x1=\"320\\.0\" x2=\"320\\.0\"");
  // 1 GiB into 2 GiB of a 640-wide chart is 320. The second error, 8 bytes further, rounds to the
  // same 320.0, so both marks match.
  EXPECT_EQ(std::distance(std::sregex_iterator(section.begin(), section.end(), mark), std::sregex_iterator()), 2);
  EXPECT_NE(section.find("viewBox=\"0 0 640.0 90.0\""), std::string::npos);
  EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), 0);
  // The first and last match being the same one means the section holds a single chart.
  EXPECT_EQ(section.find("<svg"), section.rfind("<svg"));
}

TEST(MemoryStressSection, WithoutErrorsThereIsNoChart) {
  const std::string section = html_stress_section(outcome_with_errors(0));
  EXPECT_NE(section.find("Aucun mot faux."), std::string::npos);
  EXPECT_EQ(section.find("<svg"), std::string::npos);
}

TEST(MemoryStressSection, RefusedLockingIsSaidWithItsReason) {
  StressOutcome outcome = outcome_with_errors(0);
  // The angle brackets are there to show that the reason is escaped before it goes into the HTML.
  outcome.lock_refusal = "Cannot allocate <memory>";
  const std::string section = html_stress_section(outcome);
  EXPECT_NE(section.find("refusé (Cannot allocate &lt;memory&gt;) : le test a tourné sans verrouillage"),
            std::string::npos);
}

TEST(MemoryStressSection, ManyErrorsShowTheFirstHundred) {
  const std::string section = html_stress_section(outcome_with_errors(150));
  EXPECT_NE(section.find("Les 100 premières erreurs sont montrées ; le document JSON en garde 150."),
            std::string::npos);
  // Counting starts at the error table's body, which leaves out its heading row. The first hit is
  // the <tbody> tag, and each later one is a <tr>.
  std::size_t rows = 0;
  for (std::size_t at = section.find("<tbody>", section.find("class=\"errors\"")); at != std::string::npos;
       at = section.find("<tr>", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, 101u);  // the <tbody> itself and 100 rows
}

}  // namespace
}  // namespace zirtavo::memory_stress
