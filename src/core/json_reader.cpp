#include "core/json_reader.hpp"

#include <cmath>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"

namespace zirtavo::json {

namespace {

// Where the parser stands: how many characters it has read, and the line it is on, kept up
// to date as it reads so that a position costs nothing to know.
struct ReadState {
  std::size_t consumed = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;           // offset of the current line's first character
  std::size_t previous_line_start = 0;  // the same for the line before it
};

// An input iterator over the text that publishes, character by character, where the parser
// stands, so the reader knows the place of each value as it is reported.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  CountingIterator() = default;
  CountingIterator(const char* current, ReadState* state) : current_(current), state_(state) {}

  // The parser would take a NUL byte for the end of the input; it sees a byte instead that
  // no JSON text may hold at any place, so it stops there with an error.
  reference operator*() const { return *current_ == '\0' ? '\x01' : *current_; }
  CountingIterator& operator++() {
    const char passed = *current_;
    ++current_;
    if (state_ != nullptr) {
      ++state_->consumed;
      if (passed == '\n') {
        ++state_->line;
        state_->previous_line_start = state_->line_start;
        state_->line_start = state_->consumed;
      }
    }
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return current_ == other.current_; }
  bool operator!=(const CountingIterator& other) const { return current_ != other.current_; }

 private:
  const char* current_ = nullptr;
  ReadState* state_ = nullptr;
};

class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  TreeBuilder(std::string_view text, const ReadState* state) : text_(text), state_(state) {}

  bool null() { return value(Node{}); }
  bool boolean(bool b) {
    Node node;
    node.type = Node::Type::boolean;
    node.boolean = b;
    return value(std::move(node));
  }
  bool number_integer(number_integer_t n) {
    Node node;
    if (n >= 0) {
      node.type = Node::Type::unsigned_integer;
      node.unsigned_integer = static_cast<std::uint64_t>(n);
    } else {
      node.type = Node::Type::integer;
      node.integer = n;
    }
    return value(std::move(node));
  }
  bool number_unsigned(number_unsigned_t n) {
    Node node;
    node.type = Node::Type::unsigned_integer;
    node.unsigned_integer = n;
    return value(std::move(node));
  }
  bool number_float(number_float_t n, const string_t& source) {
    Node node;
    node.type = Node::Type::floating;
    node.floating = n;
    node.text = source;
    return value(std::move(node));
  }
  bool string(string_t& s) {
    Node node;
    node.type = Node::Type::string;
    node.text = std::move(s);
    return value(std::move(node));
  }
  bool binary(binary_t&) { return value(Node{}); }
  bool start_object(std::size_t) {
    if (!may_open()) return false;
    Node node;
    node.type = Node::Type::object;
    stack_.push_back(std::move(node));
    return true;
  }
  bool key(string_t& k) {
    stack_.back().keys.push_back(std::move(k));
    stack_.back().key_positions.push_back(here());
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (!may_open()) return false;
    Node node;
    node.type = Node::Type::array;
    stack_.push_back(std::move(node));
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // The library's text reads "[json.exception.parse_error.101] parse error at line 1,
    // column 2: syntax error ..." or "[json.exception.out_of_range.406] number overflow
    // ..."; keep the description alone.
    std::string_view what = error.what();
    if (const auto tag_end = what.find("] "); !what.empty() && what.front() == '[' && tag_end != what.npos) {
      what.remove_prefix(tag_end + 2);
    }
    if (what.starts_with("parse error")) {
      const auto colon = what.find(": ");
      if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    error_ = at(what, here());
    error_offset_ = state_->consumed;
    return false;
  }

  // Empty when the document was read; otherwise the message, and the offset the reader had
  // reached when it gave up.
  const Message& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }
  Node take_root() { return std::move(root_); }

 private:
  // The lexer reads one character past a number to see where it ends; `number` leaves that
  // character out.
  Position here(bool number = false) const {
    std::size_t consumed = std::min(state_->consumed, text_.size());
    std::size_t line = state_->line;
    std::size_t line_start = state_->line_start;
    if (number && consumed > 0 && std::string_view("0123456789+-.eE").find(text_[consumed - 1]) == std::string_view::npos) {
      if (text_[consumed - 1] == '\n') {
        --line;
        line_start = state_->previous_line_start;
      }
      --consumed;
    }
    return Position{line, std::max<std::size_t>(1, consumed - line_start)};
  }

  // Nesting is bounded, so that every walk over the tree (building, reading, freeing) stays
  // within a small, known depth.
  bool may_open() {
    if (stack_.size() < max_depth) return true;
    error_ = at("nesting deeper than " + std::to_string(max_depth) + " levels is not accepted", here());
    error_offset_ = state_->consumed;
    return false;
  }

  bool value(Node node) {
    const bool number = node.type == Node::Type::integer || node.type == Node::Type::unsigned_integer ||
                        node.type == Node::Type::floating;
    node.end = here(number);
    if (stack_.empty()) {
      root_ = std::move(node);
    } else {
      stack_.back().items.push_back(std::move(node));
    }
    return true;
  }

  bool close() {
    Node node = std::move(stack_.back());
    stack_.pop_back();
    return value(std::move(node));
  }

  std::string_view text_;
  const ReadState* state_;
  std::vector<Node> stack_;
  Node root_;
  Message error_;
  std::size_t error_offset_ = 0;
};

// The line and column (from 1) of the character at `offset`.
Position position_of(std::string_view text, std::size_t offset) {
  Position position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = offset - line_start + 1;
  return position;
}

}  // namespace

Result<Node> parse(std::string_view text) {
  // The parser would skip a UTF-8 byte-order mark; documents of this program never carry one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(at("syntax error while parsing value - a byte-order mark is not accepted", Position{1, 1}));
  }
  ReadState state;
  TreeBuilder builder(text, &state);
  const CountingIterator first(text.data(), &state);
  const CountingIterator last(text.data() + text.size(), nullptr);
  nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  const bool failed = !builder.error().empty();
  // A NUL byte stops the parser as soon as it reads it, so an error just past the first one is
  // that byte's.
  if (const std::size_t nul = text.find('\0'); failed && nul != std::string_view::npos && builder.error_offset() > nul) {
    return fail(at("syntax error while parsing value - a NUL byte is not accepted", position_of(text, nul)));
  }
  if (failed) return fail(builder.error());
  return builder.take_root();
}

Message at(std::string_view message, Position position) {
  return std::string(message) + " at line " + std::to_string(position.line) + " column " +
         std::to_string(position.column);
}

std::string describe(const Node& node) {
  switch (node.type) {
    case Node::Type::null: return "null";
    case Node::Type::boolean: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Node::Type::integer: return "integer `" + std::to_string(node.integer) + "`";
    case Node::Type::unsigned_integer: return "integer `" + std::to_string(node.unsigned_integer) + "`";
    case Node::Type::floating: return "floating point `" + node.text + "`";
    case Node::Type::string: {
      std::string out = "string ";
      append_string(out, node.text);
      return out;
    }
    case Node::Type::array: return "sequence";
    case Node::Type::object: return "map";
  }
  return "value";
}

Result<std::uint64_t> read_u64(const Node& node) {
  switch (node.type) {
    case Node::Type::unsigned_integer: return node.unsigned_integer;
    case Node::Type::integer: return fail(at("invalid value: " + describe(node) + ", expected u64", node.end));
    case Node::Type::floating:
      return fail(at("invalid type: " + describe(node) + ", expected u64", node.end));
    default: return fail(at("invalid type: " + describe(node) + ", expected u64", node.end));
  }
}

Result<float> read_f32(const Node& node) {
  switch (node.type) {
    case Node::Type::unsigned_integer: return static_cast<float>(node.unsigned_integer);
    case Node::Type::integer: return static_cast<float>(node.integer);
    case Node::Type::floating: {
      // Converting a double beyond the float range is undefined; such a value reads as the
      // infinity of its sign, which no limit accepts.
      const double value = node.floating;
      if (std::isfinite(value) && std::abs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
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
  return node.text;
}

}  // namespace zirtavo::json
