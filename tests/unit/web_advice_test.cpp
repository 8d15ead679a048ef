// The failure panel's reply: the facts and advice of the printable report, for each test of the
// run that failed or could not conclude, and nothing for the others.

#include <gtest/gtest.h>

#include "report/html/html_report.hpp"
#include "web/dashboard.hpp"

namespace zirtavo::web {
namespace {

// Builds a finished row for one kind: the run time is fixed at 3000 ms and the work unit follows
// from the kind, so cases differ in status and detail alone.
ResultRow row(Kind kind, Status status, std::optional<std::string> detail) {
  ResultRow out;
  out.configuration = zirtavo::Test{kind, 3, {}, {}, {}, {}};
  out.status = status;
  out.detail = std::move(detail);
  out.elapsed_ms = 3000;
  out.work_unit = work_unit(kind);
  return out;
}

TEST(AdviceReply, EachFailedTestWithItsFactsAndAdvice) {
  RunRecord record;
  record.command = RunCommand::dashboard_check;
  record.report.results = {row(Kind::cpu, Status::passed, std::nullopt),
                           row(Kind::memory, Status::failed, "RAM mismatch at buffer byte 9264912"),
                           row(Kind::linpack, Status::temperature_limit, "CPU temperature reached 95.0 \u00B0C")};
  for (const ResultRow& r : record.report.results) record.planned.push_back(r.configuration);
  // Facts are matched to results by position, so the resize gives each of the three rows a slot.
  // Slot 1 belongs to the memory row, and the other two stay empty.
  record.facts.resize(3);
  FailureFacts failure;
  failure.buffer_offset = 9264912;
  failure.expected = 0x0;
  // The differing bit comes from expected XOR read. With 0 expected, it is the one bit set here:
  // the 8 is hex digit 12 counted from the right, so bit 12 * 4 + 3 = 51.
  failure.read = 0x0008000000000000;
  record.facts[1].failure = failure;

  const json::Record reply = advice_json(record);
  const json::Record& tests = reply.at("tests");
  ASSERT_EQ(tests.size(), 2u);
  // The passed CPU row is left out, yet the index still counts it: it is the position in the run,
  // not in this list.
  EXPECT_EQ(tests[0].at("index"), 1u);
  EXPECT_EQ(tests[0].at("kind"), "memory");
  EXPECT_EQ(tests[0].at("detail"), french_message("RAM mismatch at buffer byte 9264912"));
  const json::Record& facts = tests[0].at("facts");
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ(facts[3].at("term"), "Bit diff\u00e9rent");
  EXPECT_EQ(facts[3].at("value"), "bit\u00A051 (0x0008000000000000)");
  std::vector<std::string> advice;
  for (const auto& sentence : tests[0].at("advice")) advice.push_back(sentence.get<std::string>());
  EXPECT_EQ(advice, test_advice(record, 1));
  EXPECT_FALSE(advice.empty());
  // The temperature limit has no failure facts, and its own advice.
  EXPECT_EQ(tests[1].at("index"), 2u);
  EXPECT_TRUE(tests[1].at("facts").empty());
  EXPECT_NE(tests[1].at("advice")[0].get<std::string>().find("limite de temp\u00e9rature"), std::string::npos);

  // The failure facts stay in slot 1, so an empty list shows that the status alone decides who
  // appears.
  record.report.results[1].status = Status::passed;
  record.report.results[2].status = Status::passed;
  EXPECT_TRUE(advice_json(record).at("tests").empty());
}

}  // namespace
}  // namespace zirtavo::web
