#pragma once
// Strict JSON reading: a document is parsed into a tree of nodes that remember where each
// value and key ended, so that the typed readers built on it (tests, suite files, scan
// requests) can refuse unknown, repeated and mistyped keys with the position of the fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zirtavo::json {

// A place in the text: the line and column (both from 1) of the last character read.
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

struct Node {
  enum class Type { null, boolean, integer, unsigned_integer, floating, string, array, object };

  Type type = Type::null;
  bool boolean = false;
  std::int64_t integer = 0;              // negative integers
  std::uint64_t unsigned_integer = 0;    // non-negative integers
  double floating = 0;                   // numbers with a fraction, an exponent, or too large
  std::string text;                      // a string's value, or a floating number's source text
  std::vector<Node> items;               // array elements, or object member values
  std::vector<std::string> keys;         // object member keys, in document order, repeats kept
  std::vector<Position> key_positions;   // where each key ended
  Position end;                          // where the value ended
};

// The deepest nesting of arrays and objects that `parse` accepts.
inline constexpr std::size_t max_depth = 64;

// Parses one complete JSON document in time linear in its length. Syntax errors, a NUL byte
// anywhere and nesting deeper than `max_depth` are one message ending with
// " at line L column C".
Result<Node> parse(std::string_view text);

// `message` followed by " at line L column C".
Message at(std::string_view message, Position position);

// Describes a node for a type error, as in `invalid type: string "x", expected u64`.
std::string describe(const Node& node);

// Reads an unsigned 64-bit integer; negative, fractional and out-of-range numbers and
// other types are errors at the node's position.
Result<std::uint64_t> read_u64(const Node& node);

// Reads a 32-bit float from any JSON number.
Result<float> read_f32(const Node& node);

// Reads a string.
Result<std::string> read_string(const Node& node, std::string_view expected);

}  // namespace zirtavo::json
