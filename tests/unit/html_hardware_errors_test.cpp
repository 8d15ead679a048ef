// The printable report with the errors the hardware reported itself: a passed test whose
// hardware corrected errors reads amber, one with an uncorrected error red, the section lists
// every event with its component and source, and names the sources not watched with why.

#include <gtest/gtest.h>

#include <string>

#include "report/html/html_report.hpp"

namespace zirtavo {
namespace {

// Builds a run of one passed processor test that carries the given events. The row, its planned
// test and its facts are each pushed once, so index 0 means the same test in the three lists; a
// second row would need all three pushes. The run lasts 4 s by its two clock values, which are in
// seconds for the start and milliseconds for the end.
RunRecord passed_cpu_run(std::vector<hardware::HardwareEvent> events) {
  RunRecord record;
  record.report.tool_version = "9.8.7";
  record.report.started_at_unix_s = 1797325507;
  record.report.host.processor = "Test CPU 3000";
  ResultRow row;
  row.configuration = zirtavo::Test{Kind::cpu, 3, {}, {}, {}, {}};
  row.status = Status::passed;
  row.elapsed_ms = 3000;
  row.work_unit = work_unit(Kind::cpu);
  row.verified_work = 12;
  record.report.results.push_back(row);
  record.planned.push_back(row.configuration);
  // Two sources are watched and one is not, with its reason, so a single record covers both
  // wordings of the sources' sentence.
  RowFacts facts;
  facts.hardware_errors = std::move(events);
  facts.error_sources = {
      {"kernel_log", true, ""}, {"edac", false, "aucun contr\u00f4leur m\u00e9moire EDAC"}, {"aer", true, ""}};
  record.facts.push_back(std::move(facts));
  record.ended_at_unix_ms = 1797325511000;
  return record;
}

// Makes a processor event dated 2 s after the run's start. Its line holds angle brackets on
// purpose, so that a page that copied it unescaped would show a tag.
hardware::HardwareEvent event(hardware::ErrorSeverity severity, std::uint64_t count) {
  hardware::HardwareEvent made;
  made.source = "kernel_log";
  made.kind = hardware::ErrorKind::processor;
  made.severity = severity;
  made.count = count;
  made.unix_ms = 1797325509000;
  made.component.processor = 7;
  made.component.apic_id = 14;
  made.line = "mce: [Hardware Error]: CPU 7: Machine Check: 0 Bank 5: <cc00008000010090>";
  return made;
}

TEST(HtmlHardwareErrors, CorrectedErrorsDuringAPassedTestReadAmberWithTheirCount) {
  auto memory = event(hardware::ErrorSeverity::corrected, 2);
  memory.source = "aer";
  memory.kind = hardware::ErrorKind::pcie;
  // Clearing the component first removes processor 7 and APIC 14, which would otherwise stay
  // beside the PCI address.
  memory.component = {};
  memory.component.pci_address = "0000:03:00.0";
  memory.component.pci_name = "Samsung Electronics Co Ltd NVMe SSD Controller SM981/PM981/PM983";
  // The verdict adds up the counts and not the events: 1 + 2 gives the 3 errors expected below,
  // from two events.
  const auto page = html_report(passed_cpu_run({event(hardware::ErrorSeverity::corrected, 1), memory}));
  EXPECT_NE(page.find("<p class=\"verdict warned\">R\u00e9ussi, mais le mat\u00e9riel a signal\u00e9 3\u00a0erreurs "
                      "corrig\u00e9es pendant le test</p>"),
            std::string::npos)
      << page.substr(page.find("<header>"), 400);
  EXPECT_NE(page.find("processeur 7, APIC 14"), std::string::npos);
  EXPECT_NE(page.find("PCI 0000:03:00.0 Samsung Electronics Co Ltd NVMe SSD Controller"), std::string::npos);
  // The system's line is escaped.
  EXPECT_NE(page.find("Bank 5: &lt;cc00008000010090&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<cc00008000010090>"), std::string::npos);
  EXPECT_NE(page.find("Sources : journal du noyau surveill\u00e9 ; compteurs EDAC de la m\u00e9moire non "
                      "surveill\u00e9s (aucun contr\u00f4leur m\u00e9moire EDAC) ; compteurs PCIe AER surveill\u00e9s."),
            std::string::npos);
  // The one-line summary of hardware errors belongs to a run without events. Once there are
  // events, the section with its list takes its place.
  EXPECT_EQ(page.find("<dt>Erreurs mat\u00e9rielles</dt>"), std::string::npos);
  // The row keeps its status in the tests' table.
  EXPECT_EQ(page.find("verdict failed"), std::string::npos);
}

TEST(HtmlHardwareErrors, AnUncorrectedOrFatalErrorReadsRedAndWarningsAloneAmber) {
  // The verdict follows the gravest kind and counts that kind alone: 4 corrected errors and 1
  // fatal one read as 1 uncorrected error, not 5. A fatal error is counted among the uncorrected
  // ones.
  const auto red = html_report(
      passed_cpu_run({event(hardware::ErrorSeverity::corrected, 4), event(hardware::ErrorSeverity::fatal, 1)}));
  EXPECT_NE(red.find("<p class=\"verdict failed\">R\u00e9ussi, mais le mat\u00e9riel a signal\u00e9 1\u00a0erreur non "
                     "corrig\u00e9e pendant le test</p>"),
            std::string::npos);
  // A warning is not an error, so it has its own word in the verdict, yet it is enough to turn a
  // passed test amber.
  auto throttled = event(hardware::ErrorSeverity::warning, 1);
  throttled.kind = hardware::ErrorKind::thermal;
  const auto amber = html_report(passed_cpu_run({throttled}));
  EXPECT_NE(amber.find("verdict warned\">R\u00e9ussi, mais le mat\u00e9riel a signal\u00e9 1\u00a0avertissement"),
            std::string::npos);
  // With sources watched and nothing reported, the verdict stays green. The page still says which
  // sources were watched, so that "none reported" can be weighed, but the section's title is left
  // out.
  const auto clean = html_report(passed_cpu_run({}));
  EXPECT_NE(clean.find("verdict passed"), std::string::npos);
  EXPECT_NE(clean.find("<dt>Erreurs mat\u00e9rielles</dt><dd>aucune signal\u00e9e \u00b7 journal du noyau "
                       "surveill\u00e9 ; compteurs EDAC de la m\u00e9moire non surveill\u00e9s"),
            std::string::npos);
  EXPECT_EQ(clean.find("Erreurs signal\u00e9es par le mat\u00e9riel"), std::string::npos);
}

TEST(HtmlHardwareErrors, AFailedTestKeepsItsVerdictAndSaysWhatTheHardwareReported) {
  // The test's own failure outranks the hardware's corrected errors in the verdict. They are told
  // in a separate sentence, so neither fact hides the other.
  auto record = passed_cpu_run({event(hardware::ErrorSeverity::corrected, 2)});
  record.report.results[0].status = Status::failed;
  record.report.results[0].detail = "CPU mismatch in batch 3";
  const auto page = html_report(record);
  EXPECT_NE(page.find("verdict failed\">Erreur d\u00e9tect\u00e9e"), std::string::npos);
  EXPECT_NE(page.find("Le mat\u00e9riel a signal\u00e9 2\u00a0erreurs corrig\u00e9es pendant les tests."),
            std::string::npos);
}

TEST(HtmlHardwareErrors, ARunWithoutTheFactsHasNoSection) {
  auto record = passed_cpu_run({});
  // An empty list of sources means that nothing is known about watching, which differs from
  // watched sources that stayed silent. The page must then not claim that no error was reported,
  // so both the section and the summary line vanish.
  record.facts[0].error_sources.clear();
  const auto page = html_report(record);
  EXPECT_EQ(page.find("Erreurs signal\u00e9es par le mat\u00e9riel"), std::string::npos);
  EXPECT_EQ(page.find("Erreurs mat\u00e9rielles"), std::string::npos);
}

TEST(HtmlHardwareErrors, TheRestartSectionTellsTheWorstErrorOrThatNothingIsKept) {
  // The restart section takes its events directly, without a run record. The second argument tells
  // whether the system keeps traces across a restart.
  auto fatal = event(hardware::ErrorSeverity::fatal, 1);
  fatal.source = "pstore";
  platform::KeptAcrossRestart kept;
  kept.kept = true;
  const auto one = html_restart_section({fatal}, kept);
  EXPECT_NE(one.find("Au red\u00e9marrage, le syst\u00e8me a enregistr\u00e9 une erreur mat\u00e9rielle fatale "
                     "(processeur 7, APIC 14)"),
            std::string::npos)
      << one;
  EXPECT_NE(one.find("traces gard\u00e9es au red\u00e9marrage"), std::string::npos);
  // The fatal event comes second here, so the worst one has to be found by severity and not by
  // taking the first.
  const auto two = html_restart_section({event(hardware::ErrorSeverity::corrected, 1), fatal}, kept);
  EXPECT_NE(two.find("2 erreurs mat\u00e9rielles, la plus grave fatale (processeur 7"), std::string::npos) << two;
  // An empty list has two meanings: with traces kept it says that no error was found, and without
  // them it gives the reason why nothing can be known.
  EXPECT_NE(html_restart_section({}, kept).find("aucune erreur mat\u00e9rielle depuis le d\u00e9but du journal"),
            std::string::npos);
  platform::KeptAcrossRestart nothing;
  nothing.reason = "journal des \u00e9v\u00e9nements indisponible";
  EXPECT_NE(html_restart_section({}, nothing)
                .find("Le syst\u00e8me ne garde aucune trace des erreurs d\u2019avant un red\u00e9marrage : journal "
                      "des \u00e9v\u00e9nements indisponible."),
            std::string::npos);
}

}  // namespace
}  // namespace zirtavo
