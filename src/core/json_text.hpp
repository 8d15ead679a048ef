#pragma once
// JSON text: the one writer behind every JSON document, report file, event line and server
// reply of the program, and the number and string rules they share.
//
// Two kinds of values are written:
// - records (`json::Record`): keys in the order the fields are declared, written indented
//   (documents, files) or compact;
// - generic maps (`json::Map`): keys in ascending byte order, written compact (event lines,
//   server replies).
// Numbers are written as the shortest decimal text that reads back to the same value, with
// ".0" kept on integral floats; non-finite floats are written as null. Strings escape only
// the quotation mark, the backslash and the control characters U+0000 to U+001F.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zirtavo::json {

using Record = nlohmann::ordered_json;
using Map = nlohmann::json;

enum class Layout { indented, compact };

// How a 32-bit float field enters a JSON value. `exact` writes the shortest text of the
// 32-bit value itself (12.3); `widened` writes the shortest text of the same value as a
// 64-bit float (12.300000190734863), as the generic maps do.
enum class Width32 { exact, widened };

Record number(float value, Width32 width);
Record number(double value);

// Shortest round-trip texts, ".0" kept on integral values, exponent form outside the
// plain-decimal range (1e20, 1.5e-7). The value must be finite.
std::string format_double(double value);
std::string format_float(float value);

// Text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid
// subpart), so that any byte string (a file name, a path) can be written as a JSON string.
std::string valid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Text made safe to show as one line of a terminal: invalid UTF-8 replaced as `valid_utf8`
// does, and the control characters (U+0000 to U+001F, U+007F, U+0080 to U+009F) written as
// JSON escapes ("\n", "\u001b"), so that nothing taken from input can end the line or send
// the terminal a command.
std::string one_line(std::string_view text);

// Appends `text` as a quoted JSON string.
void append_string(std::string& out, std::string_view text);

std::string dump(const Record& value, Layout layout);
std::string dump(const Map& value, Layout layout);

// The same value with every object's keys in ascending byte order.
Map sorted(const Record& value);

}  // namespace zirtavo::json
