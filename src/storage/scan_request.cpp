/*
 * Reads the request to list a folder, from text or from an already parsed node. The text form
 * parses first and passes the node on, so both apply the same checks. The first problem found ends
 * the read with an error.
 */
#include "storage/listing.hpp"

namespace zirtavo::storage {

Result<ScanRequest> read_scan_request(const json::Node& node) {
  constexpr std::string_view expected = "struct ScanRequest";
  if (node.type == json::Node::Type::array) {
    // With two elements the message reads "invalid length 2, expected struct ScanRequest with 1
    // element".
    if (node.items().size() != 1) {
      return fail(json::at("invalid length " + std::to_string(node.items().size()) + ", expected " +
                               std::string(expected) + " with 1 element",
                           node.end));
    }
    auto directory = json::read_string(node.items()[0], "a string");
    if (!directory) return fail(directory.error());
    return ScanRequest{std::move(*directory)};
  }
  if (node.type != json::Node::Type::object) {
    return fail(json::at("invalid type: " + json::describe(node) + ", expected " + std::string(expected), node.end));
  }
  std::optional<std::string> directory;
  // Keys and items run in parallel: keys[member] names the value at items()[member].
  const auto keys = json::keys(node);
  for (std::size_t member = 0; member < keys.size(); ++member) {
    const std::string key(keys[member].text());
    if (key != "directory") {
      return fail(json::at("unknown field `" + key + "`, expected `directory`", keys[member].end));
    }
    // The optional doubles as the "already seen" mark, so even an empty string counts as present
    // and a second key is refused.
    if (directory) return fail(json::at("duplicate field `directory`", keys[member].end));
    auto text = json::read_string(node.items()[member], "a string");
    if (!text) return fail(text.error());
    directory = std::move(*text);
  }
  if (!directory) return fail(json::at("missing field `directory`", node.end));
  return ScanRequest{std::move(*directory)};
}

Result<ScanRequest> parse_scan_request(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return fail(node.error());
  return read_scan_request(*node);
}

}  // namespace zirtavo::storage
