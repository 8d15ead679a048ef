// `selftest` as a user runs it: every verifier that can run here proves itself, the document
// follows its schema and the files are the usual new, complete files.

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "schema_check.hpp"

namespace zirtavo::testing {
namespace {

using nlohmann::json;

TEST(SelfTestCommand, EveryRunnableVerifierProvesItselfAndTheDocumentFollowsItsSchema) {
  ScratchDirectory dir;
  const Outcome outcome =
      run_binary({"selftest", "--directory", ".", "--json", "s.json", "--html", "s.html"}, {.directory = dir.path()});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // The run also had this folder as its --directory, so the exact list shows that it left no
  // working file behind.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.html", "s.json"}));
  // With empty output, size() - 1 below would wrap around and substr would give an empty string,
  // which an empty file would match.
  ASSERT_FALSE(outcome.out.empty());
  // Standard output carries one character more than the file, its last; it is cut off before the
  // comparison.
  EXPECT_EQ(file_text(dir.path() / "s.json"), outcome.out.substr(0, outcome.out.size() - 1));
  EXPECT_EQ(selftest_schema_problems(outcome.out), "");

  const json document = json::parse(outcome.out);
  EXPECT_EQ(document["verdict"], "passed");
  std::vector<std::string> names;
  for (const json& verifier : document["verifiers"]) {
    names.push_back(verifier["verifier"]);
    const std::string name = verifier["verifier"];
    if (name == "vram" || name == "render") {
      // This machine has no hardware GPU: the GPU verifiers cannot run, and say why.
      EXPECT_EQ(verifier["outcome"], "unavailable") << name;
      EXPECT_FALSE(verifier["reason"].get<std::string>().empty());
      continue;
    }
    EXPECT_EQ(verifier["outcome"], "passed") << name << ": " << verifier["reason"];
    EXPECT_EQ(verifier["detected"], true) << name;
    // linpack must still pass and detect its fault; only the locating of it is not asked for.
    if (name != "linpack") {
      EXPECT_EQ(verifier["located"], true) << name;
    }
    // A short run each: the clean one ran its second, the faulty one stopped at the fault.
    EXPECT_LE(verifier["faulty"]["elapsed_ms"].get<std::uint64_t>(), 1500u) << name;
  }
  // The loop alone would accept an empty list. Comparing the names in order makes a missing,
  // repeated or moved verifier fail.
  EXPECT_EQ(names, (std::vector<std::string>{"cpu_integer", "cpu_float", "memory", "storage", "linpack", "vram",
                                             "render"}));
  EXPECT_LT(document["elapsed_ms"].get<std::uint64_t>(), 20000u);

  const std::string page = file_text(dir.path() / "s.html");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find("Vérification des détecteurs"), std::string::npos);
}

TEST(SelfTestCommand, UsageErrorsAndTakenOutputsEndWithStatusTwoBeforeAnyRun) {
  ScratchDirectory dir;
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  std::ofstream(dir.path() / "taken.json") << "{}";
  // Each message is a fragment to find in the error output. The second case spells one file in two
  // ways: out//./a.json reduces to out/a.json, so comparing the plain strings would not catch it.
  const Case cases[] = {
      {{"selftest", "--seconds", "3"}, "--seconds"},
      {{"selftest", "--json", "out/a.json", "--html", "out//./a.json"}, "JSON and HTML must use distinct paths"},
      {{"selftest", "--json", "taken.json"}, "Output already exists"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_binary(c.arguments, {.directory = dir.path()});
    EXPECT_EQ(outcome.status, 2) << c.message;
    EXPECT_EQ(outcome.out, "") << c.message;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
  // Looked at once, after all the cases: none of them created the out folder or an output file.
  // Only names are compared, not the content of taken.json.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.json"});
}

TEST(SelfTestCommand, TheHelpSaysWhatItProves) {
  const Outcome outcome = run_binary({"selftest", "--help"});
  // Help that was asked for is a success on standard output, unlike the usage errors above, which
  // end with 2 and write only to standard error.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("Prove on this machine that every verifier detects an injected fault"), std::string::npos);
  EXPECT_NE(outcome.out.find("--directory"), std::string::npos);
}

}  // namespace
}  // namespace zirtavo::testing
