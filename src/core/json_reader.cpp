#include "core/json_reader.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/json_text.hpp"

namespace zirtavo::json {

namespace {

static_assert(sizeof(void*) != 8 || sizeof(Node) == 24, "a node is 24 bytes on 64-bit targets");
static_assert(std::is_trivially_copyable_v<Node> && std::is_trivially_destructible_v<Node>,
              "nodes are moved as bytes and never destroyed one by one");

constexpr std::string_view nul_message = "syntax error while parsing value - a NUL byte is not accepted";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Whether `c` ends a run of plain string bytes: the closing quote, a backslash, a control
// character, or the first byte of a multi-byte UTF-8 sequence.
bool ends_plain_run(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80;
}

// The offset of the first byte at or after `from` that ends a run of plain string bytes, or
// `text.size()`. Eight bytes are tested at once: in each mask the lowest flagged byte is a
// true match (a false flag only appears above a true one), so the lowest flag of all is the
// first byte that ends the run.
std::size_t end_of_plain_run(std::string_view text, std::size_t from) {
  std::size_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const auto below = [](std::uint64_t word, std::uint64_t n) { return (word - ones * n) & ~word & highs; };
    while (text.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const std::uint64_t flags =
          below(word ^ (ones * '"'), 1) | below(word ^ (ones * '\\'), 1) | below(word, 0x20) | (word & highs);
      if (flags != 0) return i + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
      i += 8;
    }
  }
  while (i < text.size() && !ends_plain_run(text[i])) ++i;
  return i;
}

// The length of the well-formed UTF-8 sequence that starts at `i` with a byte of 0x80 or
// more, or 0 with `bad` set to the offset of the first byte that breaks it.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& bad) {
  const auto at = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned lead = at(i);
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;  // shorter forms are overlong
    if (lead == 0xED) high = 0x9F; // U+D800 to U+DFFF are not characters
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = i;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned byte = at(i + k);
    const unsigned lowest = k == 1 ? low : 0x80;
    const unsigned highest = k == 1 ? high : 0xBF;
    if (byte < lowest || byte > highest) {
      bad = i + k;
      return 0;
    }
  }
  return length;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes `code_point` as UTF-8 at `out`, returning the number of bytes written.
std::size_t put_utf8(char* out, std::uint32_t code_point) {
  const auto byte = [](std::uint32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); };
  if (code_point < 0x80) {
    out[0] = byte(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = byte(0xC0 | (code_point >> 6));
    out[1] = byte(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = byte(0xE0 | (code_point >> 12));
    out[1] = byte(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = byte(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | (code_point >> 18));
  out[1] = byte(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = byte(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = byte(0x80 | (code_point & 0x3F));
  return 4;
}

// How a character found where it does not belong is named in a message: itself when it is
// printable ASCII, its byte value otherwise, so that a message stays one clean line.
std::string shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  static constexpr char digits[] = "0123456789ABCDEF";
  return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 0xF];
}

// Whether a number that does not fit a double is beyond its largest value (rather than below
// its smallest): the power of ten of its first significant digit is positive.
bool beyond_largest(std::string_view number) {
  std::size_t i = number.starts_with('-') ? 1 : 0;
  std::int64_t magnitude = 0;
  bool significant = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (number[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (significant) continue;
      if (number[i] != '0') {
        significant = true;
      } else {
        --magnitude;
      }
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    std::int64_t exponent = 0;
    for (; i < number.size() && is_digit(number[i]); ++i) {
      exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), std::int64_t{1} << 40);
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

// The double nearest to a JSON number's text; none when it is beyond the largest finite
// double. A number below the smallest one reads as a zero of its sign.
std::optional<double> to_double(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    if (beyond_largest(number)) return std::nullopt;
    return number.starts_with('-') ? -0.0 : 0.0;
  }
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// An open array or object: where its items (and keys) begin on the stack of pending values.
struct Frame {
  bool object = false;
  std::size_t first = 0;
};

// Reads one document into one block of nodes, sized for the most values and keys a text of
// this length can hold. Values and keys whose container is still open wait on a stack at the
// bottom of the block (an object's key before its value). When a container closes, its items
// and then its keys move, side by side, to the top of the block, which fills downwards; the
// items of the root stay at the bottom. Nothing that was handed out ever moves.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Document> run() {
    storage_.characters.assign(text_.begin(), text_.end());
    Node root;
    if (!read_document(root)) return fail(error_);
    return Document(root, std::move(storage_));
  }

 private:
  bool read_document(Node& root) {
    bool want_value = true;
    for (;;) {
      if (want_value) {
        skip_whitespace();
        if (pos_ == text_.size()) return fail_at_end("syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal");
        const char c = text_[pos_];
        if (c == '[' || c == '{') {
          if (!open(c == '{')) return false;
          ++pos_;
          skip_whitespace();
          const char closing = c == '{' ? '}' : ']';
          if (pos_ < text_.size() && text_[pos_] == closing) {
            if (!close(root)) return false;
            want_value = false;
          } else if (c == '{' && !read_key()) {
            return false;
          }
          continue;
        }
        Node value;
        if (!read_scalar(value)) return false;
        if (frames_.empty()) {
          root = value;
        } else if (!push(value)) {
          return false;
        }
        want_value = false;
        continue;
      }
      if (frames_.empty()) break;
      const bool object = frames_.back().object;
      skip_whitespace();
      if (pos_ == text_.size()) {
        return fail_at_end(object ? "syntax error while parsing object - unexpected end of input; expected '}'"
                                  : "syntax error while parsing array - unexpected end of input; expected ']'");
      }
      const char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        if (object) {
          skip_whitespace();
          if (!read_key()) return false;
        }
        want_value = true;
      } else if (c == (object ? '}' : ']')) {
        if (!close(root)) return false;
      } else {
        return fail_here(std::string(object ? "syntax error while parsing object - unexpected "
                                            : "syntax error while parsing array - unexpected ") +
                         shown(c) + (object ? "; expected ',' or '}'" : "; expected ',' or ']'"));
      }
    }
    skip_whitespace();
    if (pos_ != text_.size()) {
      return fail_here("syntax error while parsing value - unexpected " + shown(text_[pos_]) + "; expected end of input");
    }
    return true;
  }

  // Opens a container at `pos_`, within the nesting bound.
  bool open(bool object) {
    if (frames_.size() >= max_depth) {
      return fail_here("nesting deeper than " + std::to_string(max_depth) + " levels is not accepted");
    }
    if (frames_.empty()) {
      // Every value below the root owns two bytes no other value or key owns: its first one,
      // and the one just after its end (a comma, a closing bracket or white space); every
      // key owns its two quotes.
      storage_.nodes = NodeBuffer(text_.size() / 2 + 1);
      nodes_ = storage_.nodes.data();
      pending_end_ = 0;
      finished_begin_ = storage_.nodes.capacity();
    }
    frames_.push_back(Frame{object, pending_end_});
    return true;
  }

  // Puts a value or key on the stack of pending ones.
  bool push(const Node& node) {
    if (pending_end_ == finished_begin_) {
      return fail_here("syntax error while parsing value - the document holds more values than its length allows");
    }
    std::construct_at(nodes_ + pending_end_, node);
    ++pending_end_;
    return true;
  }

  // Closes the innermost container at `pos_` (its closing bracket) and makes it a value of
  // its own container, or the root.
  bool close(Node& root) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    Node node;
    node.type = frame.object ? Node::Type::object : Node::Type::array;
    node.end = position_of(pos_);
    ++pos_;
    const std::size_t count = pending_end_ - frame.first;
    if (frame.object) separate_keys(frame.first, count / 2);
    const std::size_t item_count = frame.object ? count / 2 : count;
    if (frames_.empty()) {
      node.set_items(std::span<const Node>(nodes_ + frame.first, item_count));
      root = node;
      return true;
    }
    // The block moves up to the top; where the two overlap, the block only moves upwards.
    finished_begin_ -= count;
    std::memmove(static_cast<void*>(nodes_ + finished_begin_), nodes_ + frame.first, count * sizeof(Node));
    pending_end_ = frame.first;
    node.set_items(std::span<const Node>(nodes_ + finished_begin_, item_count));
    return push(node);
  }

  // Turns the `members` key and value pairs that start at `first` into the values followed
  // by the keys, each in document order.
  void separate_keys(std::size_t first, std::size_t members) {
    Node* const pairs = nodes_ + first;
    key_scratch_.clear();
    for (std::size_t i = 0; i < members; ++i) key_scratch_.push_back(pairs[2 * i]);
    for (std::size_t i = 0; i < members; ++i) pairs[i] = pairs[2 * i + 1];
    std::copy(key_scratch_.begin(), key_scratch_.end(), pairs + members);
  }

  // Reads `"key"` and the colon after it.
  bool read_key() {
    if (pos_ == text_.size()) return fail_at_end("syntax error while parsing object key - unexpected end of input; expected string literal");
    if (text_[pos_] != '"') {
      return fail_here("syntax error while parsing object key - unexpected " + shown(text_[pos_]) +
                       "; expected string literal");
    }
    Node key;
    key.type = Node::Type::string;
    if (!read_string(key)) return false;
    skip_whitespace();
    if (pos_ == text_.size()) return fail_at_end("syntax error while parsing object separator - unexpected end of input; expected ':'");
    if (text_[pos_] != ':') {
      return fail_here("syntax error while parsing object separator - unexpected " + shown(text_[pos_]) +
                       "; expected ':'");
    }
    ++pos_;
    return push(key);
  }

  bool read_scalar(Node& node) {
    const char c = text_[pos_];
    if (c == '"') {
      node.type = Node::Type::string;
      return read_string(node);
    }
    if (c == '-' || is_digit(c)) return read_number(node);
    if (c == 't') {
      node.type = Node::Type::boolean;
      node.boolean = true;
      return read_literal("true", node);
    }
    if (c == 'f') {
      node.type = Node::Type::boolean;
      return read_literal("false", node);
    }
    if (c == 'n') return read_literal("null", node);
    return fail_here("syntax error while parsing value - unexpected " + shown(c) + "; expected '[', '{', or a literal");
  }

  bool read_literal(std::string_view literal, Node& node) {
    for (const char expected : literal) {
      if (pos_ == text_.size()) return fail_at_end("syntax error while parsing value - unexpected end of input in a literal");
      if (text_[pos_] != expected) return fail_here("syntax error while parsing value - invalid literal");
      ++pos_;
    }
    node.end = position_of(pos_ - 1);
    return true;
  }

  bool read_number(Node& node) {
    const std::size_t start = pos_;
    const auto digits = [&] {
      const std::size_t first = pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      return pos_ > first;
    };
    const auto expect_digit = [&](std::string_view after) {
      if (pos_ < text_.size() && is_digit(text_[pos_])) return true;
      const std::string message = "syntax error while parsing value - invalid number; expected digit after " + std::string(after);
      return pos_ == text_.size() ? fail_at_end(message) : fail_here(message);
    };
    const bool negative = text_[pos_] == '-';
    if (negative) {
      ++pos_;
      if (!expect_digit("'-'")) return false;
    }
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      digits();
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!expect_digit("'.'")) return false;
      digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!expect_digit("exponent")) return false;
      digits();
    }
    node.end = position_of(pos_ - 1);
    std::string_view number(storage_.characters.data() + start, pos_ - start);
    node.type = integral ? integer_type(number, negative) : Node::Type::floating;
    if (number == "-0") number.remove_prefix(1);
    node.set_text(number);
    if (node.type == Node::Type::floating && !to_double(number)) {
      error_ = at("number overflow parsing '" + std::string(number) + "'", node.end);
      return false;
    }
    return true;
  }

  // The type of an integral number: `integer` when negative, `unsigned_integer` when not (and
  // for "-0"), `floating` beyond 64 bits. Up to 18 digits always fit.
  static Node::Type integer_type(std::string_view number, bool negative) {
    if (number == "-0") return Node::Type::unsigned_integer;
    const std::size_t digit_count = number.size() - (negative ? 1 : 0);
    const char* first = number.data();
    const char* last = first + number.size();
    if (negative) {
      std::int64_t value = 0;
      if (digit_count <= 18 || std::from_chars(first, last, value).ec == std::errc()) return Node::Type::integer;
    } else {
      std::uint64_t value = 0;
      if (digit_count <= 18 || std::from_chars(first, last, value).ec == std::errc()) {
        return Node::Type::unsigned_integer;
      }
    }
    return Node::Type::floating;
  }

  // Reads the string whose opening quote is at `pos_`. Runs of plain bytes are found eight
  // at a time and, once an escape has shortened the string, moved down as one block; the
  // decoded string ends up in the copy of the text, where it started.
  bool read_string(Node& node) {
    char* const out = storage_.characters.data();
    const std::size_t start = ++pos_;
    std::size_t written = start;
    for (;;) {
      const std::size_t run_end = end_of_plain_run(text_, pos_);
      if (written != pos_) std::memcpy(out + written, text_.data() + pos_, run_end - pos_);
      written += run_end - pos_;
      pos_ = run_end;
      if (pos_ == text_.size()) {
        return fail_at_end("syntax error while parsing value - invalid string: missing closing quote");
      }
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') {
        node.set_text(std::string_view(out + start, written - start));
        node.end = position_of(pos_);
        ++pos_;
        return true;
      }
      if (byte == '\\') {
        if (!read_escape(out, written)) return false;
        continue;
      }
      if (byte < 0x20) {
        return fail_here("syntax error while parsing value - invalid string: control character U+00" +
                         std::string(1, "0123456789ABCDEF"[byte >> 4]) + "0123456789ABCDEF"[byte & 0xF] +
                         " must be escaped");
      }
      std::size_t bad = 0;
      const std::size_t length = utf8_sequence(text_, pos_, bad);
      if (length == 0) {
        if (bad >= text_.size()) {
          return fail_at_end("syntax error while parsing value - invalid string: ill-formed UTF-8 byte");
        }
        pos_ = bad;
        return fail_here("syntax error while parsing value - invalid string: ill-formed UTF-8 byte");
      }
      if (written != pos_) std::memcpy(out + written, text_.data() + pos_, length);
      written += length;
      pos_ += length;
    }
  }

  // Decodes the escape at `pos_` (a backslash) into `out` at `written`. A decoded escape is
  // never longer than its source, so it never overtakes the bytes still to be read.
  bool read_escape(char* out, std::size_t& written) {
    ++pos_;
    if (pos_ == text_.size()) return fail_at_end("syntax error while parsing value - invalid string: missing closing quote");
    const char kind = text_[pos_];
    char simple = 0;
    switch (kind) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': {
        ++pos_;
        std::uint32_t code_point = 0;
        if (!read_hex4(code_point)) return false;
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
          pos_ -= 1;
          return fail_here("syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
        }
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          std::uint32_t low = 0;
          const bool escaped = text_.size() - pos_ >= 2 && text_[pos_] == '\\' && text_[pos_ + 1] == 'u';
          if (escaped) pos_ += 2;
          if (!escaped || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) {
            if (!error_.empty()) return false;
            if (escaped) pos_ -= 1;
            const std::string message =
                "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
            return pos_ >= text_.size() ? fail_at_end(message) : fail_here(message);
          }
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        written += put_utf8(out + written, code_point);
        return true;
      }
      default:
        return fail_here("syntax error while parsing value - invalid string: forbidden character after backslash");
    }
    out[written++] = simple;
    ++pos_;
    return true;
  }

  // Reads four hexadecimal digits at `pos_`.
  bool read_hex4(std::uint32_t& value) {
    value = 0;
    for (int k = 0; k < 4; ++k) {
      constexpr std::string_view message = "syntax error while parsing value - invalid string: '\\u' must be followed by 4 hex digits";
      if (pos_ == text_.size()) return fail_at_end(message);
      const int digit = hex_value(text_[pos_]);
      if (digit < 0) return fail_here(message);
      value = value * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return true;
  }

  void skip_whitespace() {
    while (pos_ < text_.size() && is_whitespace(text_[pos_])) {
      if (text_[pos_] == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      }
      ++pos_;
    }
  }

  // The position of the byte at `offset`, on the current line.
  Position position_of(std::size_t offset) const {
    return Position{static_cast<std::uint32_t>(line_),
                    static_cast<std::uint32_t>(std::max<std::size_t>(1, offset + 1 - line_start_))};
  }

  // An error at the byte at `pos_`; a NUL byte there is named as such.
  bool fail_here(std::string_view message) {
    error_ = at(text_[pos_] == '\0' ? nul_message : message, position_of(pos_));
    return false;
  }

  // An error at the end of the text, placed on its last byte.
  bool fail_at_end(std::string_view message) {
    error_ = at(message, Position{static_cast<std::uint32_t>(line_),
                                  static_cast<std::uint32_t>(std::max<std::size_t>(1, text_.size() - line_start_))});
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;  // offset of the current line's first byte
  Storage storage_;
  std::vector<Frame> frames_;
  Node* nodes_ = nullptr;            // the block of `storage_`
  std::size_t pending_end_ = 0;      // the stack of pending values is [0, pending_end_)
  std::size_t finished_begin_ = 0;   // finished containers' items are [finished_begin_, capacity)
  std::vector<Node> key_scratch_;
  Message error_;
};

std::uint64_t unsigned_value(const Node& node) {
  std::uint64_t value = 0;
  std::from_chars(node.text().data(), node.text().data() + node.text().size(), value);
  return value;
}

std::int64_t integer_value(const Node& node) {
  std::int64_t value = 0;
  std::from_chars(node.text().data(), node.text().data() + node.text().size(), value);
  return value;
}

}  // namespace

NodeBuffer::NodeBuffer(std::size_t capacity)
    : nodes_(std::allocator<Node>().allocate(capacity)), capacity_(capacity) {}

NodeBuffer::NodeBuffer(NodeBuffer&& other) noexcept
    : nodes_(std::exchange(other.nodes_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

NodeBuffer& NodeBuffer::operator=(NodeBuffer&& other) noexcept {
  std::swap(nodes_, other.nodes_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

// Nodes need no destruction: only the block is given back.
NodeBuffer::~NodeBuffer() {
  if (nodes_ != nullptr) std::allocator<Node>().deallocate(nodes_, capacity_);
}

Result<Document> parse(std::string_view text) {
  // Positions are kept in 32 bits.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return fail(at("syntax error while parsing value - a document of 4 GiB or more is not accepted", Position{1, 1}));
  }
  // Documents of this program never carry a UTF-8 byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(at("syntax error while parsing value - a byte-order mark is not accepted", Position{1, 1}));
  }
  return Parser(text).run();
}

std::span<const Node> keys(const Node& object) {
  if (object.type != Node::Type::object) return {};
  const auto items = object.items();
  return std::span<const Node>(items.data() + items.size(), items.size());
}

Message at(std::string_view message, Position position) {
  return std::string(message) + " at line " + std::to_string(position.line) + " column " +
         std::to_string(position.column);
}

std::string describe(const Node& node) {
  switch (node.type) {
    case Node::Type::null: return "null";
    case Node::Type::boolean: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Node::Type::integer:
    case Node::Type::unsigned_integer: return "integer `" + std::string(node.text()) + "`";
    case Node::Type::floating: return "floating point `" + std::string(node.text()) + "`";
    case Node::Type::string: {
      std::string out = "string ";
      append_string(out, node.text());
      return out;
    }
    case Node::Type::array: return "sequence";
    case Node::Type::object: return "map";
  }
  return "value";
}

Result<std::uint64_t> read_u64(const Node& node) {
  switch (node.type) {
    case Node::Type::unsigned_integer: return unsigned_value(node);
    case Node::Type::integer: return fail(at("invalid value: " + describe(node) + ", expected u64", node.end));
    default: return fail(at("invalid type: " + describe(node) + ", expected u64", node.end));
  }
}

Result<float> read_f32(const Node& node) {
  switch (node.type) {
    case Node::Type::unsigned_integer: return static_cast<float>(unsigned_value(node));
    case Node::Type::integer: return static_cast<float>(integer_value(node));
    case Node::Type::floating: {
      // Converting a double beyond the float range is undefined; such a value reads as the
      // infinity of its sign, which no limit accepts.
      const double value = to_double(node.text()).value_or(0);
      if (std::abs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
      }
      return static_cast<float>(value);
    }
    default: return fail(at("invalid type: " + describe(node) + ", expected f32", node.end));
  }
}

Result<std::string> read_string(const Node& node, std::string_view expected) {
  if (node.type != Node::Type::string) {
    return fail(at("invalid type: " + describe(node) + ", expected " + std::string(expected), node.end));
  }
  return std::string(node.text());
}

}  // namespace zirtavo::json
