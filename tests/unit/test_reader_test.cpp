/*
 * Checks the reader that turns JSON text into a test record, from either an object or an array of
 * six values, and the exact messages it gives when it refuses. `parse_test` returns either the
 * record or an error text that ends with a line and column. The successful cases compare whole
 * records, one of them after a trip through `to_json`, and the failing ones compare the message or
 * search it for the position.
 */
#include <gtest/gtest.h>

#include "core/records.hpp"

namespace zirtavo {
namespace {

TEST(TestReader, ObjectInAnyKeyOrder) {
  const auto test = parse_test(
      R"({"max_temp_c": 85.5, "directory": "/mnt/d", "mib": 64, "threads": null, "seconds": 10, "kind": "storage"})");
  ASSERT_TRUE(test.has_value()) << test.error();
  // The type is written with its namespace because inside a `TEST` body the plain name `Test`
  // means the GoogleTest base class. The fields stand in the order kind, seconds, threads, mib,
  // directory, max_temp_c.
  EXPECT_EQ(*test, (zirtavo::Test{Kind::storage, 10, std::nullopt, 64, std::filesystem::path("/mnt/d"), 85.5f}));
}

TEST(TestReader, OptionalKeysMayBeMissing) {
  const auto test = parse_test(R"({"kind":"cpu_ram","seconds":3})");
  ASSERT_TRUE(test.has_value()) << test.error();
  EXPECT_EQ(*test, (zirtavo::Test{Kind::cpu_ram, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(TestReader, ArrayOfSixValues) {
  // The array form has no keys, so the position alone decides the field, and unused ones must be
  // given as null. The integer 90 is accepted for the floating-point limit.
  const auto test = parse_test(R"(["linpack", 7, 2, null, null, 90])");
  ASSERT_TRUE(test.has_value()) << test.error();
  EXPECT_EQ(*test, (zirtavo::Test{Kind::linpack, 7, 2, std::nullopt, std::nullopt, 90.0f}));
}

TEST(TestReader, WrittenFormReadsBack) {
  // 20.25 has an exact binary form, so equality after writing and reading does not hang on
  // rounding. The empty fields must come back empty.
  const zirtavo::Test original{Kind::vram, 86400, std::nullopt, 1048576, std::nullopt, 20.25f};
  const auto test = parse_test(json::dump(to_json(original), json::Layout::indented));
  ASSERT_TRUE(test.has_value()) << test.error();
  EXPECT_EQ(*test, original);
}

struct ErrorCase {
  const char* input;
  const char* message;
};

TEST(TestReader, ErrorsNameTheProblemAndThePlace) {
  // Columns count from 1 and point at the last character read when the problem is found. In the
  // first case the missing field is noticed at the closing brace, character 14; for the duplicate,
  // it is the closing quote of the second `kind`, character 20. The number 18446744073709551616 is
  // 2^64, one more than u64 can hold, so it is reported as floating point. Unlike the temperature
  // limit, integer fields refuse even `2.0`.
  const ErrorCase cases[] = {
      {R"({"kind":"cpu"})", "missing field `seconds` at line 1 column 14"},
      {R"({"seconds":1})", "missing field `kind` at line 1 column 13"},
      {"{\n  \"kind\": \"cpu\",\n  \"seconds\": 1,\n  \"cores\": 2\n}",
       "unknown field `cores`, expected one of `kind`, `seconds`, `threads`, `mib`, `directory`, `max_temp_c` at line "
       "4 column 9"},
      {R"({"kind":"cpu","kind":"memory","seconds":1})", "duplicate field `kind` at line 1 column 20"},
      {R"({"kind":"cpu-ram","seconds":1})",
       "unknown variant `cpu-ram`, expected one of `cpu`, `cpu_ram`, `linpack`, `memory`, `vram`, `storage`, `power` "
       "at line 1 column 17"},
      {R"({"kind":"CPU","seconds":1})",
       "unknown variant `CPU`, expected one of `cpu`, `cpu_ram`, `linpack`, `memory`, `vram`, `storage`, `power` at "
       "line 1 column 13"},
      {R"({"kind":"cpu","seconds":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {R"({"kind":"cpu","seconds":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 27"},
      {R"({"kind":"cpu","seconds":18446744073709551616})",
       "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 44"},
      {R"({"kind":"cpu","seconds":"10"})", "invalid type: string \"10\", expected u64 at line 1 column 28"},
      {R"({"kind":"memory","seconds":1,"mib":-64})", "invalid value: integer `-64`, expected u64 at line 1 column 38"},
      {R"({"kind":"cpu","seconds":1,"threads":2.0})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 39"},
      {R"({"kind":7,"seconds":1})", "invalid type: integer `7`, expected enum Kind at line 1 column 9"},
      {R"({"kind":"cpu","seconds":1,"max_temp_c":"hot"})",
       "invalid type: string \"hot\", expected f32 at line 1 column 44"},
      {R"(["cpu", 1, null, null, null])", "invalid length 5, expected an array of 6 values at line 1 column 28"},
      {R"("cpu")", "invalid type: string \"cpu\", expected struct Test at line 1 column 5"},
  };
  for (const auto& c : cases) {
    const auto test = parse_test(c.input);
    // The assertion comes first because `error()` may only be read when there is no value.
    ASSERT_FALSE(test.has_value()) << c.input;
    EXPECT_EQ(test.error(), c.message) << c.input;
  }
}

TEST(TestReader, SyntaxErrorsCarryThePosition) {
  // In turn: no input, an object cut short, a missing colon, text after the end, and a number too
  // large for a double.
  const char* inputs[] = {"", "{\"kind\":\"cpu\",", "{\"kind\" \"cpu\"}", "{\"kind\":\"cpu\",\"seconds\":1} x",
                          "[1e400]"};
  for (const char* input : inputs) {
    const auto test = parse_test(input);
    ASSERT_FALSE(test.has_value()) << input;
    // Just the presence of a position is required, since the wording of the syntax message is left
    // open; the JSON library's own exception tag must not show through.
    EXPECT_NE(test.error().find(" at line 1 column "), std::string::npos) << test.error();
    EXPECT_EQ(test.error().find("json.exception"), std::string::npos) << test.error();
  }
  // The bare word stands on the third line, so blank lines have to be counted too.
  const auto multi_line = parse_test("{\n\n  \"kind\": cpu\n}");
  ASSERT_FALSE(multi_line.has_value());
  EXPECT_NE(multi_line.error().find(" at line 3 column "), std::string::npos) << multi_line.error();
}

}  // namespace
}  // namespace zirtavo
