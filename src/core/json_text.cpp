/*
 * Turns JSON values into text and makes arbitrary bytes fit to stand in that text. Both `dump`
 * overloads hand an empty string to the recursive `write`, which appends to it and passes floats
 * to `format_double` and strings and keys to `append_string`. Floats take their shortest
 * round-trip digits from `std::to_chars`, and `lay_out` then places the decimal point. The UTF-8
 * functions share `next_sequence`, which measures one sequence at a time, so they agree on what is
 * invalid and how much of it one replacement covers. No state is kept between calls.
 */
#include "core/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace zirtavo::json {

namespace {

// Lays out the shortest digits of a finite value. `scientific` is what std::to_chars writes
// in scientific form without a precision: the shortest digits as "d.ddde+XX".
// `plain_limit` is the largest decimal exponent still written without an exponent
// (16 for 64-bit values, 13 for 32-bit ones).
std::string lay_out(std::string_view scientific, int plain_limit) {
  std::string out;
  if (!scientific.empty() && scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const auto e_at = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  auto exponent_text = scientific.substr(e_at + 1);
  // `std::from_chars` accepts a minus sign but not a plus; with the plus left in, the parse would
  // fail and `exponent` would stay 0.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // For 1500, "1.5e+03" gives digits "15", point 4 and k 2, hence "1500.0". For 12.5, "1.25e+01"
  // gives digits "125", point 2 and k -1, hence "12.5".
  const int k = point - length;    // value = digits x 10^k
  if (k >= 0 && point <= plain_limit) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    // The ".0" keeps a whole value recognisable as a float; zero, with digits "0" and point 1,
    // becomes "0.0".
    out += ".0";
  } else if (point > 0 && point <= plain_limit) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    // Here k is negative, so there are more digits than `point` and at least one is left to follow
    // the decimal point.
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    // 0.00001 has point -4 and gets four zeros before its digit. 0.000001 has point -5 and falls
    // through to the exponent form, "1e-6".
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits.front());
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    // With a limit of 16, 1e15 (point 16) is still written out in full, while 1e16 (point 17) ends
    // up here as "1e16", with no plus sign or padding in the exponent.
    out.push_back('e');
    out += std::to_string(point - 1);
  }
  return out;
}

// `Float` must stay the caller's type, because `std::to_chars` finds the shortest digits for that
// width: 0.1f gives "0.1", but widened to double first it would give "0.10000000149011612".
template <class Float>
std::string shortest(Float value, int plain_limit) {
  // The longest shortest-form double, such as "-1.7976931348623157e+308", takes 24 characters, so
  // the conversion cannot run out of room.
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return lay_out(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)), plain_limit);
}

// The UTF-8 sequence at the start of `text`: how many bytes it takes and whether it is valid.
// An invalid one is its maximal subpart: the longest start of a valid sequence (at least one
// byte), which is replaced as a whole, as standard decoders do.
struct Sequence {
  std::size_t length;
  bool valid;
};

// `text` must not be empty, as the first byte is read unchecked. The length returned is at least
// 1, so a caller that removes it each time reaches the end.
Sequence next_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  // The range allowed for the second byte. Some leads narrow it: E0 and F0 to refuse overlong
  // forms, ED to refuse surrogates, F4 to refuse values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return {i, false};
    const bool fits = i == 1 ? byte(i) >= low && byte(i) <= high : byte(i) >= 0x80 && byte(i) <= 0xBF;
    // The byte that does not fit is left out of the length, as it may start a sequence of its own:
    // in E2 82 41 the first two bytes are one invalid unit and 41 is then read as "A".
    if (!fits) return {i, false};
  }
  return {length, true};
}

void append_newline(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

template <class Json>
void write(std::string& out, const Json& value, Layout layout, int depth) {
  using Type = nlohmann::detail::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
    case Type::binary:
      // JSON has no form for these kinds, so they are written as null to keep the output
      // parseable.
      out += "null";
      return;
    case Type::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    case Type::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case Type::number_float: {
      const double number = value.template get<double>();
      // Infinity and NaN must not reach `lay_out`, which expects digits and an exponent.
      out += std::isfinite(number) ? format_double(number) : std::string("null");
      return;
    }
    case Type::string:
      append_string(out, value.template get_ref<const std::string&>());
      return;
    case Type::array: {
      // Returning early keeps an empty array as "[]" in the indented layout too, where the code
      // below would put a line break between the brackets.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (layout == Layout::indented) append_newline(out, depth + 1);
        write(out, item, layout, depth + 1);
      }
      if (layout == Layout::indented) append_newline(out, depth);
      out.push_back(']');
      return;
    }
    case Type::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (layout == Layout::indented) append_newline(out, depth + 1);
        append_string(out, it.key());
        out += layout == Layout::indented ? ": " : ":";
        write(out, it.value(), layout, depth + 1);
      }
      if (layout == Layout::indented) append_newline(out, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

Record number(float value, Width32 width) {
  if (!std::isfinite(value)) return nullptr;
  // Widening keeps the exact binary value, so 0.1f later prints as 0.10000000149011612; the path
  // below goes through the short text and prints 0.1.
  if (width == Width32::widened) return static_cast<double>(value);
  // The shortest text of the 32-bit value has at most 9 significant digits, so the 64-bit
  // value read back from it prints as the same text.
  return std::strtod(format_float(value).c_str(), nullptr);
}

Record number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string format_double(double value) { return shortest(value, 16); }

std::string format_float(float value) { return shortest(value, 13); }

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto sequence = next_sequence(text);
    if (!sequence.valid) return false;
    text.remove_prefix(sequence.length);
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto sequence = next_sequence(text);
    if (sequence.valid) {
      out.append(text.substr(0, sequence.length));
    } else {
      // U+FFFD in UTF-8, once for each invalid unit. It takes three bytes, so the result can
      // outgrow the reserved size.
      out += "\xEF\xBF\xBD";
    }
    text.remove_prefix(sequence.length);
  }
  return out;
}

std::string one_line(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto sequence = next_sequence(text);
    if (!sequence.valid) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(sequence.length);
      continue;
    }
    // The C0 controls, DEL and the C1 controls (two bytes, C2 80 to C2 9F).
    const auto lead = static_cast<unsigned char>(text[0]);
    // 0x100 lies above any byte value and means that nothing needs escaping; the whole sequence is
    // then copied unchanged.
    unsigned code = 0x100;
    if (lead < 0x20 || lead == 0x7F) {
      code = lead;
    } else if (lead == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F) {
      code = static_cast<unsigned char>(text[1]);
    }
    switch (code) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case 0x100: out.append(text.substr(0, sequence.length)); break;
      default:
        out += "\\u00";
        out.push_back(hex[code >> 4]);
        out.push_back(hex[code & 0xF]);
    }
    text.remove_prefix(sequence.length);
  }
  return out;
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::string repaired = is_valid_utf8(text) ? std::string() : valid_utf8(text);
  // An empty `repaired` means the text was valid: invalid text has at least one byte, and its
  // repair at least one replacement character. `text` now views `repaired`, which therefore has to
  // outlive the loop.
  if (!repaired.empty()) text = repaired;
  out.push_back('"');
  for (char c : text) {
    // Where `char` is signed, bytes from 80 up are negative and would pass a plain test against
    // 0x20; as unsigned they are copied as they are.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string dump(const Record& value, Layout layout) {
  std::string out;
  write(out, value, layout, 0);
  return out;
}

std::string dump(const Map& value, Layout layout) {
  std::string out;
  write(out, value, layout, 0);
  return out;
}

Map sorted(const Record& value) {
  if (value.is_object()) {
    // Starting from an explicit object keeps an empty one an object; a default value would stay
    // null. The same holds for the array below.
    Map out = Map::object();
    // Nothing is sorted here: the key order of the result is whatever `Map` keeps.
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sorted(it.value());
    return out;
  }
  if (value.is_array()) {
    Map out = Map::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  // Scalars convert directly; the number kinds (signed, unsigned, float) are kept.
  switch (value.type()) {
    case nlohmann::detail::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::detail::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::detail::value_t::number_float: return value.get<double>();
    case nlohmann::detail::value_t::boolean: return value.get<bool>();
    case nlohmann::detail::value_t::string: return value.get<std::string>();
    // Null lands here, and so do the binary and discarded kinds, matching what `write` prints for
    // them.
    default: return nullptr;
  }
}

}  // namespace zirtavo::json
