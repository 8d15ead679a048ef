#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json_reader.hpp"
#include "core/records.hpp"
#include "main/suite.hpp"

namespace zirtavo {
namespace {

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Profiles of up to 1 MiB that took the old reader minutes (it counted lines from the start of
// the text for every value); each must now be decided within the test's time limit.
TEST(JsonReader, MebibyteDocumentsAreDecidedInLinearTime) {
  constexpr std::size_t mebibyte = 1 << 20;
  std::string flat = "[" + repeated("0,", mebibyte / 2 - 2) + "0]";
  ASSERT_LE(flat.size(), mebibyte);
  auto read = json::parse(flat);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->items.size(), mebibyte / 2 - 1);
  EXPECT_EQ(read->end.column, flat.size());

  // The same refused as a profile: its first item is the fault.
  auto profile = parse_profile(flat);
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error(), "invalid type: integer `0`, expected struct Test at line 1 column 2");

  std::string lines = "[" + repeated("0,\n", mebibyte / 3 - 1) + "0]";
  read = json::parse(lines);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->items.back().end.line, mebibyte / 3);
  EXPECT_EQ(read->items.back().end.column, 1u);

  const std::string keys = repeated("{\"a\":", mebibyte / 5);
  read = json::parse(keys);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "nesting deeper than 64 levels is not accepted at line 1 column 321");
}

TEST(JsonReader, NestingIsBoundedAt64Levels) {
  const std::string deepest = repeated("[", 64) + repeated("]", 64);
  auto read = json::parse(deepest);
  ASSERT_TRUE(read.has_value()) << read.error();

  const struct {
    std::string input;
    const char* message;
  } refused[] = {
      {repeated("[", 65) + repeated("]", 65), "nesting deeper than 64 levels is not accepted at line 1 column 65"},
      {repeated("[", 400000), "nesting deeper than 64 levels is not accepted at line 1 column 65"},
      {"\n" + repeated("{\"k\":[", 40), "nesting deeper than 64 levels is not accepted at line 2 column 193"},
  };
  for (const auto& c : refused) {
    read = json::parse(c.input);
    ASSERT_FALSE(read.has_value()) << c.input.substr(0, 80);
    EXPECT_EQ(read.error(), c.message);
  }
}

TEST(JsonReader, NulBytesAreSyntaxErrorsWherever) {
  using namespace std::string_literals;
  const struct {
    std::string input;
    const char* message;
  } cases[] = {
      {"[{\"kind\":\"cpu\",\"seconds\":1}]\0garbage"s,
       "syntax error while parsing value - a NUL byte is not accepted at line 1 column 29"},
      {"[{\"kind\":\"cpu\",\"seconds\":1}]\n\0"s,
       "syntax error while parsing value - a NUL byte is not accepted at line 2 column 1"},
      {"\0"s, "syntax error while parsing value - a NUL byte is not accepted at line 1 column 1"},
      {"[1\0]"s, "syntax error while parsing value - a NUL byte is not accepted at line 1 column 3"},
      {"[\"a\0b\"]"s, "syntax error while parsing value - a NUL byte is not accepted at line 1 column 4"},
      {"[tr\0ue]"s, "syntax error while parsing value - a NUL byte is not accepted at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto read = json::parse(c.input);
    ASSERT_FALSE(read.has_value()) << c.message;
    EXPECT_EQ(read.error(), c.message);
  }
  // An earlier fault is reported as itself.
  auto earlier = json::parse("[1,,\0]"s);
  ASSERT_FALSE(earlier.has_value());
  EXPECT_EQ(earlier.error().find("NUL"), std::string::npos) << earlier.error();
  EXPECT_NE(earlier.error().find("at line 1 column 4"), std::string::npos) << earlier.error();
}

TEST(JsonReader, TemperatureLimitsBeyondTheFloatRangeAreRefusedByValidation) {
  // A double beyond the float range is not narrowed (that is undefined): it reads as an
  // infinity, which validation refuses.
  for (const char* limit : {"1e300", "-1e300", "3.5e38", "1e39"}) {
    const auto test = parse_test(std::string(R"({"kind":"cpu","seconds":1,"max_temp_c":)") + limit + "}");
    ASSERT_TRUE(test.has_value()) << test.error();
    ASSERT_TRUE(test->max_temp_c.has_value());
    EXPECT_TRUE(std::isinf(*test->max_temp_c)) << limit;
    const auto valid = test->validate(4);
    ASSERT_FALSE(valid.has_value()) << limit;
    EXPECT_EQ(valid.error(), "The CPU temperature limit must be between 20 and 110 \u00B0C");
  }
  const auto largest = parse_test(R"({"kind":"cpu","seconds":1,"max_temp_c":3.4028234e38})");
  ASSERT_TRUE(largest.has_value()) << largest.error();
  EXPECT_FALSE(std::isinf(*largest->max_temp_c));
}

TEST(JsonReader, PositionsOfNumbersEndingALine) {
  // The parser reads one character past a number; a line feed read that way is not counted.
  auto read = json::parse("[1\n,22\n]");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->items[0].end.line, 1u);
  EXPECT_EQ(read->items[0].end.column, 2u);
  EXPECT_EQ(read->items[1].end.line, 2u);
  EXPECT_EQ(read->items[1].end.column, 3u);
  EXPECT_EQ(read->end.line, 3u);
}

}  // namespace
}  // namespace zirtavo
