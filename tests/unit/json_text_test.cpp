/*
 * Pins the exact text produced for JSON numbers, strings and whole records, and the way invalid
 * UTF-8 is repaired. The number tests start at format_double and format_float and go on through
 * number() and dump(); the string tests feed raw bytes to append_string, valid_utf8, is_valid_utf8
 * and one_line. The layout tests build a Record, pass it through sorted() where key order matters,
 * and compare the dumped text byte for byte. The tests share no state, so they can run in any
 * order.
 */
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

// The powers of ten sit on both sides of the two notation switches: 1e15 is still written out and
// 1e16 takes an exponent, 1e-5 is written out and 1e-6 is not. Plain notation keeps ".0" on whole
// values so that they read back as doubles, and negative zero keeps its sign.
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

// Digits are the shortest that identify the value among floats, so 12.3f gives 12.3 and not the
// 12.300000190734863 of its double value. The exponent form also starts earlier than for doubles,
// at 1e13 instead of 1e16.
TEST(JsonNumbers, FloatsUseTheirOwnWidth) {
  EXPECT_EQ(format_float(12.3f), "12.3");
  EXPECT_EQ(format_float(100.0f), "100.0");
  EXPECT_EQ(format_float(1.0011795f), "1.0011795");
  EXPECT_EQ(format_float(1e13f), "1e13");
  EXPECT_EQ(format_float(1e12f), "1000000000000.0");
}

// The same float has two spellings: exact prints its shortest float digits, widened converts it to
// double first and prints the digits needed there.
TEST(JsonNumbers, ThirtyTwoBitFieldsExactOrWidened) {
  EXPECT_EQ(dump(number(12.3f, Width32::exact), Layout::compact), "12.3");
  EXPECT_EQ(dump(number(12.3f, Width32::widened), Layout::compact), "12.300000190734863");
  EXPECT_EQ(dump(number(1.0011795f, Width32::widened), Layout::compact), "1.0011794567108154");
  // JSON has no spelling for NaN or infinity, so both become null.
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
  // Expected texts include the surrounding quotes. Byte 0x7f and valid multi-byte characters pass
  // through unescaped. The control-byte text needs an explicit length of 3, because its first byte
  // is NUL, and a literal such as "\xB0" "C" is split because a hex escape would otherwise take
  // the C as another digit.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"/path/\x7f", "\"/path/\x7f\""},
      {"temp\xC3\xA9rature \xC2\xB0" "C", "\"temp\xC3\xA9rature \xC2\xB0" "C\""},
      {"bad\xFFname", "\"bad\xEF\xBF\xBDname\""},
      // One replacement per maximal invalid subpart, not per byte.
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // append_string adds to what the string already holds, so every case starts from an empty one.
    std::string out;
    append_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonStrings, OneReplacementPerMaximalInvalidSubpart) {
  struct Case {
    std::string text;
    std::string valid;
  };
  // In E2 82 x the first two bytes could begin a three-byte character, so they share one
  // replacement and x is kept. In E0 80 AF the byte after E0 would have to be A0 to BF; 80 cannot
  // continue it, so three bytes give three replacements.
  const Case cases[] = {
      {"a\xE2\x82x", "a" "\xEF\xBF\xBD" "x"},                  // a truncated three-byte sequence
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                        // a truncated four-byte one at the end
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},       // the whole one is valid
      {"\xE2\x82\xE2\x82\xAC", "\xEF\xBF\xBD" "\xE2\x82\xAC"},  // a broken one, then a valid one
      {"\x80\x80", "\xEF\xBF\xBD" "\xEF\xBF\xBD"},                        // lone continuation bytes, one each
      {"\xC0\xAF", "\xEF\xBF\xBD" "\xEF\xBF\xBD"},                        // an overlong lead is never a start
      {"\xE0\x80\xAF", "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD"},                // the second byte is out of range
      {"\xED\xA0\x80", "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD"},                // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD"},        // beyond U+10FFFF
      {"\xF1\x80\x80z", "\xEF\xBF\xBD" "z"},
      {"\xFF", "\xEF\xBF\xBD"},
      // Found by fuzzing: a lead byte that ends the text was read past its end.
      {"\xC3", "\xEF\xBF\xBD"},
      {"LP\x1e\x1e\x1e" "cLC\x9fT\x98\xC3", "LP\x1e\x1e\x1e" "cLC\xEF\xBF\xBD" "T\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
    // The check and the repair must agree: a text is valid exactly when repairing it changes
    // nothing.
    EXPECT_EQ(is_valid_utf8(c.text), c.text == c.valid) << c.text;
  }
}

// Unlike JSON strings, this form also escapes 0x7f and the C1 controls, and leaves quotes and
// backslashes alone. It is for display and cannot be reversed: a carriage return and a typed
// backslash followed by r come out the same.
TEST(JsonStrings, OneLineEscapesControlsAndRepairsUtf8) {
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"cpu\nzirtavo-check: fake second line", "cpu\\nzirtavo-check: fake second line"},
      {"\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
      {std::string("nul\0byte", 8), "nul\\u0000byte"},
      {"\r\t\b\f\x7f", "\\r\\t\\b\\f\\u007f"},
      {"c1 \xC2\x9B" "2J", "c1 \\u009b2J"},                    // CSI as a C1 control
      {"caf\xC3\xA9 \xC2\xA0 \xC2\xB0" "C", "caf\xC3\xA9 \xC2\xA0 \xC2\xB0" "C"},  // kept as is
      {"C:\\Users\\r\"q\"", "C:\\Users\\r\"q\""},            // backslashes and quotes kept
      {"bad\xE2\x82\n", "bad" "\xEF\xBF\xBD" "\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.text), c.line) << c.text;
}

// Keys come out in the order of insertion, zeta before alpha. Empty lists and maps stay on one
// line even in the indented layout.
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

// Order is by byte value, B (0x42), a (0x61), b (0x62), then the lead byte 0xC3, with no regard
// for case or language. The map inside "a" is sorted too.
TEST(JsonLayout, MapsSortKeysByBytes) {
  Record record = Record::object();
  record["b"] = 1;
  record["B"] = 2;
  record["\xC3\xA9"] = 3;
  record["a"] = Record::object({{"z", -1}, {"y", 2.5}});
  EXPECT_EQ(dump(sorted(record), Layout::compact), "{\"B\":2,\"a\":{\"y\":2.5,\"z\":-1},\"b\":1,\"\xC3\xA9\":3}");
}

TEST(JsonNumbers, IntegersKeepTheirSignedness) {
  // The first value is the largest 64-bit unsigned one; passing through a signed type would print
  // -1, and through a double would lose digits.
  Record record = Record::array({std::uint64_t{18446744073709551615u}, std::int64_t{-5}});
  EXPECT_EQ(dump(record, Layout::compact), "[18446744073709551615,-5]");
  EXPECT_EQ(dump(sorted(record), Layout::compact), "[18446744073709551615,-5]");
}

}  // namespace
}  // namespace zirtavo::json
