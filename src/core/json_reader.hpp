#pragma once
// Strict JSON reading: a document is parsed into a tree of nodes that remember where each
// value and key ended, so that the typed readers built on it (tests, suite files, scan
// requests) can refuse unknown, repeated and mistyped keys with the position of the fault.
//
// The tree is compact: the nodes of a document live in one block owned by the `Document`,
// each container's items side by side; strings and number texts are views into one copy of
// the text, where escaped strings are decoded in place.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zirtavo::json {

// A place in the text: the line and column (both from 1, in bytes) of the last character read.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

// One value. The views it hands out point into the `Document` the node came from, and live
// as long as it does. A node is 24 bytes: a profile of 1 MiB can hold half a million values.
struct Node {
  enum class Type : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };

  Position end;                  // where the value ended
  Type type = Type::null;
  bool boolean = false;

  // A string's value; for a number, its source text (`integer`: negative and within 64 bits;
  // `unsigned_integer`: non-negative and within 64 bits, "-0" kept as "0"; `floating`: any
  // other finite number). `read_u64` and `read_f32` convert it. Empty for other types.
  std::string_view text() const {
    return has_text() ? std::string_view(first_.characters, size_) : std::string_view();
  }
  // Array elements, or object member values; empty for other types.
  std::span<const Node> items() const {
    return has_items() ? std::span<const Node>(first_.nodes, size_) : std::span<const Node>();
  }

  // For the reader: sets what `text` or `items` returns (the type must be set first).
  void set_text(std::string_view text) {
    first_.characters = text.data();
    size_ = static_cast<std::uint32_t>(text.size());
  }
  void set_items(std::span<const Node> items) {
    first_.nodes = items.data();
    size_ = static_cast<std::uint32_t>(items.size());
  }

 private:
  bool has_text() const { return type >= Type::integer && type <= Type::string; }
  bool has_items() const { return type == Type::array || type == Type::object; }

  union First {
    const char* characters;
    const Node* nodes;
  };
  std::uint32_t size_ = 0;  // bytes of text, or items (documents are below 4 GiB)
  First first_ = {nullptr};
};

// An object's keys, in document order with repeats kept, one for each of its items: string
// nodes that end where the key's closing quote is. Other values have none. (The keys are
// stored right after the object's items.)
std::span<const Node> keys(const Node& object);

// Room for the nodes of one document, allocated once for the most nodes its text can hold
// and never moved, so the spans handed out point into it for as long as it lives. Only the
// slots the reader writes are ever touched.
class NodeBuffer {
 public:
  NodeBuffer() = default;
  explicit NodeBuffer(std::size_t capacity);
  NodeBuffer(NodeBuffer&& other) noexcept;
  NodeBuffer& operator=(NodeBuffer&& other) noexcept;
  NodeBuffer(const NodeBuffer&) = delete;
  NodeBuffer& operator=(const NodeBuffer&) = delete;
  ~NodeBuffer();

  Node* data() const { return nodes_; }
  std::size_t capacity() const { return capacity_; }

 private:
  Node* nodes_ = nullptr;
  std::size_t capacity_ = 0;
};

// Where the nodes of one document live. A `Document` can be moved, as neither the characters
// nor the nodes move with it; it cannot be copied, as its nodes would still point into the
// original.
struct Storage {
  std::vector<char> characters;  // the text, each escaped string decoded where it stood
  NodeBuffer nodes;              // every value and key below the root
};

// A parsed document: its root value, and the storage every node in it points into.
class Document : public Node {
 public:
  Document(const Node& root, Storage storage) : Node(root), storage_(std::move(storage)) {}
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() = default;

 private:
  Storage storage_;
};

// The deepest nesting of arrays and objects that `parse` accepts.
inline constexpr std::size_t max_depth = 64;

// Parses one complete JSON document in time linear in its length. Syntax errors, a NUL byte
// anywhere and nesting deeper than `max_depth` are one message ending with
// " at line L column C".
Result<Document> parse(std::string_view text);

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
