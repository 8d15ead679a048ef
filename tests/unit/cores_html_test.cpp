// The per-core section of the printable report, from a cycle made by hand: failed cores first,
// a slow core flagged, the untested cores with their reason, and the core numbering explained.

#include <gtest/gtest.h>

#include "cores/cores_html.hpp"

namespace zirtavo::testing {
namespace {

using cores::Verdict;

cores::SlotResult slot(std::size_t core, std::vector<std::uint32_t> processors, Verdict verdict, double ratio) {
  cores::SlotResult result;
  result.core = core;
  result.processors = processors;
  result.pinned = {processors.front()};
  result.verdict = verdict;
  result.highest_mhz = 4800;
  cores::PartResult part;
  part.outcome.row.configuration.kind = Kind::cpu;
  part.outcome.row.status = verdict == Verdict::passed ? Status::passed : Status::failed;
  if (verdict == Verdict::passed) part.rate_ratio = ratio;
  result.parts.push_back(part);
  return result;
}

TEST(CoresHtml, FailedCoresComeFirstAndASlowCoreIsFlagged) {
  platform::CpuTopology topology;
  for (std::uint32_t core = 0; core < 4; ++core) {
    platform::TopologyCore described;
    described.processors = {2 * core, 2 * core + 1};
    topology.cores.push_back(described);
  }
  cores::CycleRequest request;
  request.seconds = 60;
  cores::CycleResult result;
  result.slots = {slot(0, {0, 1}, Verdict::passed, 1.0), slot(1, {2, 3}, Verdict::passed, 0.8),
                  slot(2, {4, 5}, Verdict::failed, 0)};
  result.plan.untested = {{3, "non autorisé pour ce processus <cpuset>"}};
  const std::string section = cores::cores_section(request, topology, result);

  EXPECT_TRUE(section.starts_with("<section aria-labelledby=\"cores\">")) << section;
  EXPECT_NE(section.find("dans l’ordre de leur premier processeur logique"), std::string::npos);
  const auto failure = section.find("<li>Cœur 2 (processeurs logiques 4 et 5) : erreur de calcul</li>");
  ASSERT_NE(failure, std::string::npos) << section;
  EXPECT_NE(section.find("Cœur 1 (processeurs logiques 2 et 3) : plus lent que les autres cœurs (tour 1, 0,80"),
            std::string::npos)
      << section;
  EXPECT_NE(section.find("Cœur 3 (processeurs logiques 6 et 7) : non testé (non autorisé pour ce processus "
                         "&lt;cpuset&gt;)"),
            std::string::npos)
      << section;
  // In the table, the failed core's row comes before the others.
  const auto table = section.find("<tbody>");
  const auto failed_row = section.find("<tr><td>2</td>", table);
  const auto first_row = section.find("<tr><td>0</td>", table);
  ASSERT_NE(failed_row, std::string::npos);
  ASSERT_NE(first_row, std::string::npos);
  EXPECT_LT(failed_row, first_row);
  EXPECT_NE(section.find("4800 MHz"), std::string::npos);
  // The slow core's bar is drawn in the alarm colour.
  EXPECT_NE(section.find("fill=\"#c62828\"><title>Cœur 1 : 0,80"), std::string::npos) << section;
  EXPECT_EQ(section.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace zirtavo::testing
