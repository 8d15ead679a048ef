#include "core/json_text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zirtavo::json {
namespace {

struct DoubleCase {
  double value;
  const char* text;
};

TEST(JsonNumbers, DoublesAreShortestWithPointKept) {
  const DoubleCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {37.5, "37.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {12.300000190734863, "12.300000190734863"},
      {123456789.0, "123456789.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.001234, "0.001234"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {-2.5e-7, "-2.5e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(JsonNumbers, FloatsUseTheirOwnWidth) {
  EXPECT_EQ(format_float(12.3f), "12.3");
  EXPECT_EQ(format_float(100.0f), "100.0");
  EXPECT_EQ(format_float(1.0011795f), "1.0011795");
  EXPECT_EQ(format_float(1e13f), "1e13");
  EXPECT_EQ(format_float(1e12f), "1000000000000.0");
}

TEST(JsonNumbers, ThirtyTwoBitFieldsExactOrWidened) {
  EXPECT_EQ(dump(number(12.3f, Width32::exact), Layout::compact), "12.3");
  EXPECT_EQ(dump(number(12.3f, Width32::widened), Layout::compact), "12.300000190734863");
  EXPECT_EQ(dump(number(1.0011795f, Width32::widened), Layout::compact), "1.0011794567108154");
  EXPECT_EQ(dump(number(std::nanf(""), Width32::exact), Layout::compact), "null");
  EXPECT_EQ(dump(number(std::numeric_limits<double>::infinity()), Layout::compact), "null");
  // A non-finite float that reaches the writer by another road is still null.
  EXPECT_EQ(dump(Record(-std::numeric_limits<double>::infinity()), Layout::compact), "null");
}

TEST(JsonStrings, EscapeOnlyQuotesBackslashAndControls) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"/path/\x7f", "\"/path/\x7f\""},
      {"temp\xC3\xA9rature \xC2\xB0" "C", "\"temp\xC3\xA9rature \xC2\xB0" "C\""},
      {"bad\xFFname", "\"bad\xEF\xBF\xBDname\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonLayout, IndentedAndCompactKeepDeclaredOrder) {
  Record record = Record::object();
  record["zeta"] = 1;
  record["alpha"] = Record::array({true, nullptr});
  record["empty_list"] = Record::array();
  record["empty_map"] = Record::object();
  record["nested"] = Record::object({{"b", "x"}});
  EXPECT_EQ(dump(record, Layout::indented),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"nested\": {\n"
            "    \"b\": \"x\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(dump(record, Layout::compact),
            "{\"zeta\":1,\"alpha\":[true,null],\"empty_list\":[],\"empty_map\":{},\"nested\":{\"b\":\"x\"}}");
}

TEST(JsonLayout, MapsSortKeysByBytes) {
  Record record = Record::object();
  record["b"] = 1;
  record["B"] = 2;
  record["\xC3\xA9"] = 3;
  record["a"] = Record::object({{"z", -1}, {"y", 2.5}});
  EXPECT_EQ(dump(sorted(record), Layout::compact), "{\"B\":2,\"a\":{\"y\":2.5,\"z\":-1},\"b\":1,\"\xC3\xA9\":3}");
}

TEST(JsonNumbers, IntegersKeepTheirSignedness) {
  Record record = Record::array({std::uint64_t{18446744073709551615u}, std::int64_t{-5}});
  EXPECT_EQ(dump(record, Layout::compact), "[18446744073709551615,-5]");
  EXPECT_EQ(dump(sorted(record), Layout::compact), "[18446744073709551615,-5]");
}

}  // namespace
}  // namespace zirtavo::json
