// `cores` as a user runs it: one chosen core tested alone on its pinned processor, usage errors,
// and the document against its schema.

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "schema_check.hpp"

namespace zirtavo::testing {
namespace {

using nlohmann::json;

TEST(CoresCommand, OneChosenCoreIsTestedAloneOnItsPinnedProcessor) {
  ScratchDirectory dir;
  const Outcome outcome = run_binary(
      {"cores", "--seconds", "1", "--cores", "1", "--workload", "cpu", "--json", "c.json"}, {.directory = dir.path()});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(SchemaBatch().cores(outcome.out).problems(), "");
  EXPECT_EQ(file_text(dir.path() / "c.json"), outcome.out.substr(0, outcome.out.size() - 1));
  const json document = json::parse(outcome.out);
  ASSERT_EQ(document["slots"].size(), 1u);
  const json& slot = document["slots"][0];
  EXPECT_EQ(slot["core"], 1);
  EXPECT_EQ(slot["verdict"], "passed");
  // The core's first logical processor, and the worker was seen there and nowhere else.
  EXPECT_EQ(slot["pinned_processors"], json::array({document["topology"]["cores"][1]["logical_processors"][0]}));
  EXPECT_EQ(slot["observed_processors"], slot["pinned_processors"]);
  EXPECT_GT(slot["parts"][0]["result"]["verified_work"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(document["failures"], json::array());
  EXPECT_EQ(document["exit_status"], 0);
}

TEST(CoresCommand, UsageErrorsEndWithStatusTwoAndPrintNoDocument) {
  const std::vector<std::vector<std::string>> cases = {
      {"cores", "--threads", "3"},   {"cores", "--workload", "memory"}, {"cores", "--cores", "100000"},
      {"cores", "--cores", "a"},     {"cores", "--cores", "2-1"},       {"cores", "--seconds", "0"},
      {"cores", "--rounds", "0"},    {"cores", "--order", "random"},    {"cores", "--max-temp", "hot"},
      {"cores", "--max-temp", "-5"}, {"cores", "--seconds", "-1"},
  };
  for (const auto& arguments : cases) {
    const Outcome outcome = run_binary(arguments);
    EXPECT_EQ(outcome.status, 2) << arguments.back() << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << arguments.back();
    EXPECT_NE(outcome.err, "") << arguments.back();
  }
}

TEST(CoresCommand, AnExistingJsonFileIsRefusedBeforeAnyCoreRuns) {
  ScratchDirectory dir;
  std::ofstream(dir.path() / "c.json") << "kept";
  const Outcome outcome = run_binary({"cores", "--seconds", "1", "--json", "c.json"}, {.directory = dir.path()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("Output already exists"), std::string::npos) << outcome.err;
  EXPECT_EQ(file_text(dir.path() / "c.json"), "kept");
}

TEST(CoresCommand, TheHelpNamesTheCommand) {
  const Outcome outcome = run_binary({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("Load one physical core at a time to find the core that computes wrongly"),
            std::string::npos)
      << outcome.out;
}

}  // namespace
}  // namespace zirtavo::testing
