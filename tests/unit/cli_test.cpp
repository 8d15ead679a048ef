/*
 * Runs argument lists through parse_command_line and compares the whole Command that comes back
 * with one built by hand. Command is a variant with a struct for each subcommand, and the
 * comparison covers the fields too, so an option stored in the wrong place or a changed default
 * fails a test. parse_ok makes the call and reports parse errors for every test; FloatSyntax then
 * reaches into the Run alternative for a single number.
 */
#include "app/cli.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace zirtavo {
namespace {

Command parse_ok(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  Parsed parsed = parse_command_line(arguments, out, err);
  EXPECT_EQ(err.str(), "");
  if (!parsed.command) {
    ADD_FAILURE() << "not parsed: " << err.str();
    // The failure is already recorded, so this placeholder only gives the caller something to
    // compare; a test that expects Info still fails.
    return command::Info{};
  }
  return std::move(*parsed.command);
}

TEST(CommandLineParser, RunDefaultsAndEveryOption) {
  EXPECT_EQ(parse_ok({"run", "cpu"}), Command(command::Run{zirtavo::Test{Kind::cpu, 30, {}, {}, {}, {}}, Output{}}));
  const Command full = parse_ok({"run", "storage", "--seconds", "18446744073709551615", "--threads", "3", "--mib",
                                 "+5", "--directory", "/mnt/x y", "--max-temp-c", "85.5", "--json", "r.json",
                                 "--csv", "r.csv", "--events", "--html", "r.html"});
  // The seconds text is 2^64 - 1, the largest value 64 bits hold, and "+5" shows that a leading
  // plus sign is accepted. 85.5 is exact in binary, so the float compares equal.
  const zirtavo::Test expected{Kind::storage, 18446744073709551615u, 3, 5, std::filesystem::path("/mnt/x y"), 85.5f};
  EXPECT_EQ(full, Command(command::Run{expected, Output{"r.json", "r.csv", true, "r.html", {}}}));
  // Zero seconds parses: the parser itself sets no lower bound on the duration.
  EXPECT_EQ(parse_ok({"run", "cpu-ram", "--seconds", "0"}),
            Command(command::Run{zirtavo::Test{Kind::cpu_ram, 0, {}, {}, {}, {}}, Output{}}));
}

TEST(CommandLineParser, OtherSubcommands) {
  EXPECT_EQ(parse_ok({"ui"}), Command(command::Ui{false, false, 0, {}}));
  EXPECT_EQ(parse_ok({"ui", "--installers", "--no-open", "--port", "65535"}), Command(command::Ui{true, true, 65535, {}}));
  EXPECT_EQ(parse_ok({"ui", "--journal", "journaux"}), Command(command::Ui{false, false, 0, "journaux"}));
  EXPECT_EQ(parse_ok({"run", "cpu", "--journal", "j.jsonl"}),
            Command(command::Run{zirtavo::Test{Kind::cpu, 30, {}, {}, {}, {}}, Output{{}, {}, false, {}, "j.jsonl"}}));
  EXPECT_EQ(parse_ok({"check", "--journal", "j.jsonl"}), Command(command::Check{Output{{}, {}, false, {}, "j.jsonl"}}));
  EXPECT_EQ(parse_ok({"report", "j.jsonl", "--html", "r.html", "--csv", "r.csv"}),
            Command(command::Report{"j.jsonl", "r.html", {}, "r.csv"}));
  EXPECT_EQ(parse_ok({"report", "r.json"}), Command(command::Report{"r.json", {}, {}, {}}));
  EXPECT_EQ(parse_ok({"storage-list", "some dir"}), Command(command::StorageList{"some dir"}));
  EXPECT_EQ(parse_ok({"info"}), Command(command::Info{}));
  EXPECT_EQ(parse_ok({"check", "--events"}), Command(command::Check{Output{{}, {}, true, {}, {}}}));
  EXPECT_EQ(parse_ok({"check", "--html", "rapport.html"}), Command(command::Check{Output{{}, {}, false, "rapport.html", {}}}));
  EXPECT_EQ(parse_ok({"suite", "p.json", "--json", "a.json"}), Command(command::Suite{"p.json", Output{"a.json", {}, false, {}, {}}}));
  EXPECT_EQ(parse_ok({"suite", "p.json", "--html", "b.html", "--csv", "b.csv"}),
            Command(command::Suite{"p.json", Output{{}, "b.csv", false, "b.html", {}}}));
}

TEST(CommandLineParser, FloatSyntax) {
  struct Case {
    const char* text;
    float value;
  };
  // Each value is exact as a float, so the comparison below needs no tolerance; "1e2" gives 100
  // and ".5" needs no digit before the point.
  const Case cases[] = {{"40", 40.0f}, {"+40", 40.0f}, {"-5.5", -5.5f}, {"1e2", 100.0f}, {".5", 0.5f}};
  for (const auto& c : cases) {
    const auto command = parse_ok({"run", "cpu", "--max-temp-c", c.text});
    EXPECT_EQ(std::get<command::Run>(command).test.max_temp_c, c.value) << c.text;
  }
}

}  // namespace
}  // namespace zirtavo
