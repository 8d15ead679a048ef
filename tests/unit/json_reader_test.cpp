/*
 * Checks the project's JSON reader from the outside: texts go into json::parse, and the tests look
 * at the returned document's nodes, keys and end positions, or at the exact wording and place of
 * the error. Some expectations are written out by hand; for the others, expect_same_as_library
 * gives the same text to nlohmann's parser and compares the verdicts, then the values through
 * as_library_value. A few tests go one layer up, through parse_profile and parse_test, to see how
 * reader results surface there. The tests share no state, so they can run in any order. Columns
 * are counted from 1 in bytes, and a node's end is the position of its last character.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/records.hpp"
#include "driver/suite.hpp"

namespace zirtavo {
namespace {

// Reserving the full size first keeps the megabyte inputs below from being copied again and again
// while they grow. A count of zero gives an empty string.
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
  // The bracket, 524286 copies of "0," and the closing "0]" come to 1 + 1048572 + 2 = 1048575
  // bytes, one under the limit. That makes 524287 items, which is mebibyte / 2 - 1. The root ends
  // on its closing bracket, so its end column equals the size of the text.
  std::string flat = "[" + repeated("0,", mebibyte / 2 - 2) + "0]";
  ASSERT_LE(flat.size(), mebibyte);
  auto read = json::parse(flat);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->items().size(), mebibyte / 2 - 1);
  EXPECT_EQ(read->end.column, flat.size());

  // The same refused as a profile: its first item is the fault.
  auto profile = parse_profile(flat);
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error(), "invalid type: integer `0`, expected struct Test at line 1 column 2");

  std::string lines = "[" + repeated("0,\n", mebibyte / 3 - 1) + "0]";
  read = json::parse(lines);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->items().back().end.line, mebibyte / 3);
  EXPECT_EQ(read->items().back().end.column, 1u);

  // Each repeat is five bytes and opens one object, so the 65th brace comes after 64 * 5 = 320
  // bytes, at column 321. The text is never closed, yet the depth is what gets reported, because
  // that fault comes first.
  const std::string keys = repeated("{\"a\":", mebibyte / 5);
  read = json::parse(keys);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "nesting deeper than 64 levels is not accepted at line 1 column 321");
}

TEST(JsonReader, NestingIsBoundedAt64Levels) {
  // Exactly 64 open arrays is the deepest accepted input; the cases below start one level further.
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
  // The inputs are std::string made with the s suffix, which keeps the literal's full length; a
  // plain const char* would end at the first NUL and the reader would never see it. The cases put
  // the byte after a finished document, alone, after a number, inside a string and inside a word,
  // and the message is the same in all of them.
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
  // The second comma at column 4 is already an error, and the NUL comes only at column 5. The
  // reader must therefore not search the whole text for NUL bytes and report one ahead of an
  // earlier fault.
  ASSERT_FALSE(earlier.has_value());
  EXPECT_EQ(earlier.error().find("NUL"), std::string::npos) << earlier.error();
  EXPECT_NE(earlier.error().find("at line 1 column 4"), std::string::npos) << earlier.error();
}

TEST(JsonReader, TemperatureLimitsBeyondTheFloatRangeAreRefusedByValidation) {
  // A double beyond the float range is not narrowed (that is undefined): it reads as an
  // infinity, which validation refuses.
  for (const char* limit : {"1e300", "-1e300", "3.5e38", "1e39"}) {
    // The limit is pasted in as raw text so that it reaches the reader exactly as spelled. 3.5e38
    // is the closest case, just above the largest float of about 3.4028235e38.
    const auto test = parse_test(std::string(R"({"kind":"cpu","seconds":1,"max_temp_c":)") + limit + "}");
    ASSERT_TRUE(test.has_value()) << test.error();
    ASSERT_TRUE(test->max_temp_c.has_value());
    // isinf holds for both signs, which covers -1e300 as well. Parsing succeeds on purpose, and
    // the refusal comes only from validate, whose range check no infinity can pass.
    EXPECT_TRUE(std::isinf(*test->max_temp_c)) << limit;
    const auto valid = test->validate(4);
    ASSERT_FALSE(valid.has_value()) << limit;
    EXPECT_EQ(valid.error(), "The CPU temperature limit must be between 20 and 110 \u00B0C");
  }
  // This is just below the largest float, so it has to stay finite. Only the reading is checked
  // here: 3.4e38 is still far outside the 20 to 110 that validate accepts.
  const auto largest = parse_test(R"({"kind":"cpu","seconds":1,"max_temp_c":3.4028234e38})");
  ASSERT_TRUE(largest.has_value()) << largest.error();
  EXPECT_FALSE(std::isinf(*largest->max_temp_c));
}

TEST(JsonReader, PositionsOfNumbersEndingALine) {
  // The parser reads one character past a number; a line feed read that way is not counted.
  auto read = json::parse("[1\n,22\n]");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->items()[0].end.line, 1u);
  EXPECT_EQ(read->items()[0].end.column, 2u);
  EXPECT_EQ(read->items()[1].end.line, 2u);
  EXPECT_EQ(read->items()[1].end.column, 3u);
  EXPECT_EQ(read->end.line, 3u);
}

// The same value as nlohmann's reader gives, for comparing the two: duplicate keys keep the
// last, as there.
nlohmann::json as_library_value(const json::Node& node) {
  // Containers are rebuilt by recursion, whose depth is bounded by the reader's own limit of 64
  // levels. Numbers are handed to the library as their source text, so the comparison shows that
  // the reader kept the right characters, not that it converted them the same way.
  switch (node.type) {
    case json::Node::Type::null: return nullptr;
    case json::Node::Type::boolean: return node.boolean;
    case json::Node::Type::integer:
    case json::Node::Type::unsigned_integer:
    case json::Node::Type::floating: return nlohmann::json::parse(node.text());
    case json::Node::Type::string: return std::string(node.text());
    case json::Node::Type::array: {
      auto out = nlohmann::json::array();
      for (const auto& item : node.items()) out.push_back(as_library_value(item));
      return out;
    }
    case json::Node::Type::object: {
      auto out = nlohmann::json::object();
      const auto keys = json::keys(node);
      // keys and items run in parallel: key i belongs to item i. This is an EXPECT because the
      // ASSERT macros return without a value and cannot be used in a function that returns one.
      EXPECT_EQ(keys.size(), node.items().size());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].type, json::Node::Type::string);
        // Assigning through operator[] overwrites an earlier entry, so {"z":1,"z":4} ends as z =
        // 4, the value the library also keeps.
        out[std::string(keys[i].text())] = as_library_value(node.items()[i]);
      }
      return out;
    }
  }
  // Every listed type returns above; this line gives the function a result for a value outside the
  // enumeration.
  return nullptr;
}

// Decides `text` with both readers: they must agree on accepting it and on its value.
void expect_same_as_library(const std::string& text) {
  const auto ours = json::parse(text);
  nlohmann::json theirs;
  bool accepted = true;
  // The library reports bad syntax and number overflow as different exception types. Catching
  // their common base turns both into a plain refusal, so "1e400" counts as refused just like
  // "[1,".
  try {
    theirs = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    accepted = false;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so callers that loop
  // have to ask HasFatalFailure themselves. The error text is read only when there is an error to
  // read.
  ASSERT_EQ(ours.has_value(), accepted) << text << "\n" << (ours ? std::string("accepted") : ours.error());
  if (!accepted) {
    // The wording of the two readers is not compared, only that ours names a position.
    EXPECT_NE(ours.error().find(" at line "), std::string::npos) << ours.error();
    return;
  }
  EXPECT_EQ(as_library_value(*ours), theirs) << text;
}

// Strings whose quote, escapes and multi-byte characters fall at every place of the eight-byte
// blocks the string scanner reads, decoded as the library decodes them.
TEST(JsonReader, StringsDecodeWhereverTheirEscapesFall) {
  const std::string pieces[] = {"\\n", "\\\"", "\\\\", "\\/", "\\b\\f\\r\\t", "\\u00e9", "\\u0000", "\\u20AC",
                                "\\ud83d\\ude00", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\\uDBFF\\uDFFF"};
  for (const auto& piece : pieces) {
    // Twenty starting offsets go through every position in an eight-byte block more than twice.
    // The lengths after the piece put the closing quote just before, on and just after a block
    // boundary.
    for (std::size_t before = 0; before < 20; ++before) {
      for (std::size_t after : {0u, 1u, 7u, 8u, 9u, 17u}) {
        const std::string text = "[\"" + std::string(before, 'a') + piece + std::string(after, 'b') + "\"]";
        expect_same_as_library(text);
        expect_same_as_library(text.substr(0, text.size() - 1));  // cut before the closing bracket
        expect_same_as_library(text.substr(0, text.size() - 2));  // and before the closing quote
      }
    }
  }
  // A long string with escapes all through it, as a whole and as a key.
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "zirtavo check \\u00e9 \\n \\ud83d\\ude00 \\\" ";
  // The added x makes the second string differ from the first, so returning one in place of the
  // other would fail the comparison.
  expect_same_as_library("[\"" + body + "\",\"" + body + "x\"]");
  expect_same_as_library("{\"" + body + "\":\"" + body + "\"}");
}

TEST(JsonReader, SurrogatePairsAndTheirFaults) {
  auto pair = json::parse(R"(["\ud83d\ude00", "\uD834\uDD1E"])");
  ASSERT_TRUE(pair.has_value()) << pair.error();
  // The halves D83D and DE00 combine as 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is F0 9F
  // 98 80 in UTF-8. D834 and DD1E give U+1D11E in the same way. The second pair also covers
  // upper-case hex digits.
  EXPECT_EQ(pair->items()[0].text(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(pair->items()[1].text(), "\xF0\x9D\x84\x9E");

  const struct {
    const char* input;
    const char* message;
  } refused[] = {
      {R"(["\ud83d"])", "must be followed by U+DC00..U+DFFF at line 1 column 9"},
      {R"(["\ud83dx"])", "must be followed by U+DC00..U+DFFF at line 1 column 9"},
      {R"(["\ud83d\n"])", "must be followed by U+DC00..U+DFFF at line 1 column 9"},
      {R"(["\ud83d\u0041"])", "must be followed by U+DC00..U+DFFF at line 1 column 14"},
      {R"(["\ud83d\ud83d"])", "must be followed by U+DC00..U+DFFF at line 1 column 14"},
      {R"(["\ude00"])", "must follow U+D800..U+DBFF at line 1 column 8"},
      {R"(["\ud83d\ude0"])", "must be followed by 4 hex digits at line 1 column 14"},
      {R"(["\ud83d)", "must be followed by U+DC00..U+DFFF at line 1 column 8"},
      {R"(["\u12)", "must be followed by 4 hex digits at line 1 column 6"},
      {R"(["\u12G4"])", "must be followed by 4 hex digits at line 1 column 7"},
      {R"(["\x"])", "forbidden character after backslash at line 1 column 4"},
      {R"(["\)", "missing closing quote at line 1 column 3"},
  };
  for (const auto& c : refused) {
    const auto read = json::parse(c.input);
    ASSERT_FALSE(read.has_value()) << c.input;
    // Only the start and the end of the message are fixed here; the part between them is left
    // open.
    EXPECT_TRUE(read.error().ends_with(c.message)) << c.input << ": " << read.error();
    EXPECT_TRUE(read.error().starts_with("syntax error while parsing value - invalid string: ")) << read.error();
  }
}

TEST(JsonReader, NumbersAtTheLimits) {
  // The type changes exactly at the 64-bit limits: 2^64 - 1 is still an unsigned integer and 2^64
  // becomes floating, while -2^63 is an integer and one less becomes floating. The nineteen-digit
  // 9999999999999999999 therefore fits as unsigned, but its negative does not fit. Floating values
  // are described by their source text, whereas -0 is described as 0.
  const struct {
    const char* input;
    json::Node::Type type;
    const char* described;
  } numbers[] = {
      {"0", json::Node::Type::unsigned_integer, "integer `0`"},
      {"-0", json::Node::Type::unsigned_integer, "integer `0`"},
      {"18446744073709551615", json::Node::Type::unsigned_integer, "integer `18446744073709551615`"},
      {"18446744073709551616", json::Node::Type::floating, "floating point `18446744073709551616`"},
      {"-9223372036854775808", json::Node::Type::integer, "integer `-9223372036854775808`"},
      {"-9223372036854775809", json::Node::Type::floating, "floating point `-9223372036854775809`"},
      {"999999999999999999", json::Node::Type::unsigned_integer, "integer `999999999999999999`"},
      {"-999999999999999999", json::Node::Type::integer, "integer `-999999999999999999`"},
      {"9999999999999999999", json::Node::Type::unsigned_integer, "integer `9999999999999999999`"},
      {"-9999999999999999999", json::Node::Type::floating, "floating point `-9999999999999999999`"},
      {"1.7976931348623157e308", json::Node::Type::floating, "floating point `1.7976931348623157e308`"},
      {"4.9e-324", json::Node::Type::floating, "floating point `4.9e-324`"},
      {"1e-400", json::Node::Type::floating, "floating point `1e-400`"},
      {"-0.0", json::Node::Type::floating, "floating point `-0.0`"},
      {"0.00000000000000000000000000000000000000000000000000000001e-300", json::Node::Type::floating,
       "floating point `0.00000000000000000000000000000000000000000000000000000001e-300`"},
      {"1E+2", json::Node::Type::floating, "floating point `1E+2`"},
  };
  for (const auto& c : numbers) {
    const auto read = json::parse(c.input);
    ASSERT_TRUE(read.has_value()) << c.input << ": " << read.error();
    EXPECT_EQ(read->type, c.type) << c.input;
    EXPECT_EQ(json::describe(*read), c.described);
    expect_same_as_library(c.input);
  }
  EXPECT_EQ(json::read_u64(*json::parse("18446744073709551615")), 18446744073709551615u);
  EXPECT_EQ(json::read_u64(*json::parse("-0")), 0u);
  // This is -2^63, a power of two, so the float holds it exactly and an equality check is sound.
  EXPECT_EQ(json::read_f32(*json::parse("-9223372036854775808")), -9223372036854775808.0f);
  EXPECT_EQ(json::read_f32(*json::parse("1e-400")), 0.0f);
  // Negative zero compares equal to zero, so only the sign bit can show that the minus survived
  // the underflow.
  EXPECT_TRUE(std::signbit(*json::read_f32(*json::parse("-1e-400"))));
  EXPECT_EQ(json::read_f32(*json::parse("0.1")), 0.1f);

  // A value too small for a double is accepted as zero, but one too large is an error.
  // 1.7976931348623159e308 differs from the accepted 1.7976931348623157e308 only in its last
  // digit, and 1000e306 is 1e309, which overflows although its exponent alone looks acceptable.
  for (const char* overflow : {"1e400", "-1e400", "1.7976931348623159e308", "1000e306", "[1e999999999999999999]"}) {
    const auto read = json::parse(overflow);
    ASSERT_FALSE(read.has_value()) << overflow;
    EXPECT_TRUE(read.error().starts_with("number overflow parsing '")) << read.error();
    EXPECT_NE(read.error().find(" at line 1 column "), std::string::npos) << read.error();
  }
  // Each text is tried alone, where the number runs into the end of the input, and in brackets,
  // where another character follows it. These are different ways for a number to end.
  for (const char* malformed : {"-", "01", "1.", "1.e5", ".5", "1e", "1e+", "+1", "--1", "1.5.2", "0x10", "1e5e5"}) {
    expect_same_as_library(malformed);
    expect_same_as_library(std::string("[") + malformed + "]");
  }
}

// A bad byte inside a long string is found wherever it falls, and named at its own place.
TEST(JsonReader, InvalidUtf8InsideLongStrings) {
  // The list covers stray continuation bytes, overlong forms such as C0 AF, sequences cut short,
  // encoded surrogates such as ED A0 80, values above U+10FFFF such as F4 90 80 80, and bytes that
  // can never start a character.
  const std::string bad_sequences[] = {
      "\x80",          "\xBF",         "\xC0\xAF",     "\xC1\xBF",     "\xC3",         "\xC3x",
      "\xE0\x80\x80",  "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xE2\x82",     "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF", "\xF0\x9F\x98"};
  for (const auto& bad : bad_sequences) {
    for (std::size_t before : {0u, 5u, 8u, 1000u, 4099u}) {
      const std::string text = "\n[\"" + std::string(before, 'a') + bad + "zzzz\"]";
      const auto read = json::parse(text);
      ASSERT_FALSE(read.has_value()) << before;
      EXPECT_TRUE(read.error().starts_with("syntax error while parsing value - invalid string: ill-formed UTF-8 byte"))
          << read.error();
      EXPECT_NE(read.error().find(" at line 2 column "), std::string::npos) << read.error();
      expect_same_as_library(text);
    }
  }
  // The column is that of the first byte that breaks the sequence.
  const auto lead = json::parse("[\"" + std::string(1000, 'a') + "\xFF\"]");
  ASSERT_FALSE(lead.has_value());
  EXPECT_TRUE(lead.error().ends_with(" at line 1 column 1003")) << lead.error();
  const auto second = json::parse("[\"" + std::string(1000, 'a') + "\xE2\x28\xA1\"]");
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().ends_with(" at line 1 column 1004")) << second.error();

  // Every well-formed sequence passes through as it is.
  const std::string good = "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  // These are the first and last characters of each encoded length, U+0080 to U+10FFFF, together
  // with U+D7FF and U+E000 on either side of the surrogates. They are the nearest valid neighbours
  // of the sequences refused above.
  const auto read = json::parse("[\"" + std::string(13, 'a') + good + "\"]");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->items()[0].text(), std::string(13, 'a') + good);
}

TEST(JsonReader, PositionsAfterLongStrings) {
  const std::string long_text(100000, 'x');
  const struct {
    std::string input;
    const char* ending;
  } cases[] = {
      {"[\"" + long_text + "\",\n  \"" + long_text + "\" 5]", "expected ',' or ']' at line 2 column 100006"},
      {"[\"" + long_text + "\",\n\"" + long_text + "\n\"]", "control character U+000A must be escaped at line 2 column 100002"},
      {"{\"" + long_text + "\"\n:\"" + long_text + "\",\n\n\"k\" 1}", "expected ':' at line 4 column 5"},
      {"[\"" + long_text + "\"]\n\n   x", "expected end of input at line 3 column 4"},
      {"[\"" + long_text + "\"", "expected ']' at line 1 column 100003"},
      {"[\"" + long_text + "\\q\"]", "forbidden character after backslash at line 1 column 100004"},
  };
  for (const auto& c : cases) {
    const auto read = json::parse(c.input);
    ASSERT_FALSE(read.has_value()) << c.ending;
    EXPECT_TRUE(read.error().ends_with(c.ending)) << read.error();
  }
  // Values and keys after long strings know their own places.
  const auto read = json::parse("{\"" + long_text + "\":\n [\"" + long_text + "\", 12,\ntrue]}");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(json::keys(*read)[0].end.line, 1u);
  EXPECT_EQ(json::keys(*read)[0].end.column, 100003u);
  const auto& items = read->items()[0].items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text(), long_text);
  EXPECT_EQ(items[0].end.column, 100004u);
  EXPECT_EQ(items[1].end.column, 100008u);
  EXPECT_EQ(items[2].end.line, 3u);
  EXPECT_EQ(items[2].end.column, 4u);
  EXPECT_EQ(read->end.line, 3u);
  EXPECT_EQ(read->end.column, 6u);
}

// The nodes, keys and strings of a document stay where they are when the document moves.
TEST(JsonReader, DocumentsKeepTheirValuesWhenMoved) {
  std::vector<json::Document> documents;
  for (int i = 0; i < 40; ++i) {
    auto read = json::parse("{\"name\":\"value \\u00e9 " + std::to_string(i) + "\",\"list\":[[" + std::to_string(i) +
                            "],{\"k\":null}]}");
    ASSERT_TRUE(read.has_value()) << read.error();
    documents.push_back(std::move(*read));  // the vector grows and moves the earlier ones
  }
  for (int i = 0; i < 40; ++i) {
    const json::Node& root = documents[static_cast<std::size_t>(i)];
    ASSERT_EQ(json::keys(root).size(), 2u);
    EXPECT_EQ(json::keys(root)[0].text(), "name");
    EXPECT_EQ(root.items()[0].text(), "value \xC3\xA9 " + std::to_string(i));
    // The path goes from the root's second value, the list, to its first item, the inner array,
    // and then to the number in it.
    EXPECT_EQ(root.items()[1].items()[0].items()[0].text(), std::to_string(i));
    EXPECT_EQ(json::keys(root.items()[1].items()[1])[0].text(), "k");
  }
  // A document whose only value is a scalar keeps its text too.
  std::vector<json::Document> scalars;
  for (int i = 0; i < 20; ++i) scalars.push_back(std::move(*json::parse("\"s" + std::to_string(i) + "\"")));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(scalars[static_cast<std::size_t>(i)].text(), "s" + std::to_string(i));
}

// Seed documents with bytes changed, cut, repeated and inserted at random: the reader accepts
// exactly what the library accepts (short of NUL bytes and byte-order marks, which the reader
// refuses on purpose), with the same values.
// Documents with as many values as their length allows, where a closing container's items
// move into room that they themselves still fill: every value, key and pairing survives.
TEST(JsonReader, DenseDocumentsKeepEveryValueAndKey) {
  // Short values packed closely, with arrays and objects nested in each other, make containers
  // close while their parents are still collecting items. An item that was overwritten or attached
  // to the wrong parent would change the value the library is compared with.
  const std::string documents[] = {
      "[[0,1,2]]",
      "[[[[0]]]]",
      "[[0],[1],[2,3]]",
      R"({"":{"":0,"":[0,1]}})",
      R"([{"a":[0,1,2,3]},[[4],[5]],{"b":{"c":6,"d":7},"e":8}])",
      R"({"z":1,"y":{"x":[2,{"w":3}]},"v":4})",
  };
  for (const auto& text : documents) {
    expect_same_as_library(text);
    // The ASSERT in the helper ends only the helper, so without this check the loop would go on
    // after a failure.
    if (HasFatalFailure()) return;
  }
  // The duplicate z is deliberate: the document keeps both members in source order, with keys and
  // items still matched by index. Letting the last one win happens only in as_library_value.
  const auto read = json::parse(R"({"z":1,"y":{"x":[2,{"w":3}],"u":[]},"z":4})");
  ASSERT_TRUE(read.has_value()) << read.error();
  const auto keys = json::keys(*read);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].text(), "z");
  EXPECT_EQ(keys[1].text(), "y");
  EXPECT_EQ(keys[2].text(), "z");
  EXPECT_EQ(read->items()[0].text(), "1");
  EXPECT_EQ(read->items()[2].text(), "4");
  const json::Node& inner = read->items()[1];
  ASSERT_EQ(json::keys(inner).size(), 2u);
  EXPECT_EQ(json::keys(inner)[1].text(), "u");
  // From y this goes to the array under x, its second item {"w":3}, and the 3 inside. The empty
  // array under u has to stay empty and not pick up its neighbours' items.
  EXPECT_EQ(inner.items()[0].items()[1].items()[0].text(), "3");
  EXPECT_EQ(json::keys(inner.items()[0].items()[1])[0].text(), "w");
  EXPECT_TRUE(inner.items()[1].items().empty());
}

TEST(JsonReader, AgreesWithTheLibraryOnMutatedDocuments) {
  const std::string seeds[] = {
      R"([{"kind":"storage","seconds":30,"threads":null,"mib":64,"directory":"/var/tmp","max_temp_c":85.5}])",
      R"({"a":[1,-2,3.5e-3,true,false,null,"x\u00e9\n"],"b":{"c":{}},"d":[]})",
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\", \"\\ud83d\\ude00\", -0, 1E+2, 18446744073709551616]",
      "  {\n\t\"k\" : [ 0 , 1 ] \r\n}  ",
  };
  // Structural characters, digits and letters of the literals make edits that often stay close to
  // valid JSON. The last bytes are fragments of UTF-8, so edits can also break or complete a
  // multi-byte character.
  const std::string alphabet = "[]{}:,\"\\-+.0123456789eEtrufalsn \n\x80\xC3\xA9\xED\xF4";
  // The seed is fixed and the standard defines this generator's output. Taking remainders instead
  // of using a library distribution keeps the documents the same on every platform, so a failure
  // can be repeated.
  std::mt19937 random(20261214);
  std::size_t checked = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[random() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 3);
    // An earlier edit can leave the text empty, and the remainder by its size below would then
    // divide by zero. An empty result is still compared.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      // The four edits replace a byte, remove one to three bytes, insert a byte before the
      // position, or cut the text there. Removing past the end is harmless because erase stops at
      // the last byte.
      switch (random() % 4) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + random() % 3); break;
        case 2: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        case 3: text.resize(at); break;
      }
    }
    // The two readers differ on these inputs by design, so comparing them would fail. Skipped
    // rounds are not counted.
    if (text.find('\0') != std::string::npos || text.starts_with("\xEF\xBB\xBF")) continue;
    expect_same_as_library(text);
    if (HasFatalFailure()) return;
    ++checked;
  }
  // At least 19001 of the 20000 rounds must really have been compared, so a change that makes the
  // skip too broad cannot let the test pass while checking little.
  EXPECT_GT(checked, 19000u);
}

}  // namespace
}  // namespace zirtavo
