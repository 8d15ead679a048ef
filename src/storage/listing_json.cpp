/*
 * Turns a listing into JSON by two routes that must agree. to_json builds a value tree with keys
 * in declared order, and to_map sorts that tree's keys. to_map_text writes the sorted form
 * straight into one string, so its key order is fixed by hand. A key added to to_json must also be
 * added there, at its place in byte order.
 */
#include "storage/listing.hpp"

#include <string>

namespace zirtavo::storage {

namespace {

// An absent text becomes null and its key stays, so every object carries the same keys.
json::Record optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

const char* kind_name(EntryKind kind) { return kind == EntryKind::directory ? "directory" : "file"; }

}  // namespace

json::Record to_json(const Entry& entry) {
  json::Record out = json::Record::object();
  out["name"] = entry.name;
  out["directory"] = optional_text(entry.directory);
  out["kind"] = kind_name(entry.kind);
  out["bytes"] = entry.bytes;
  return out;
}

json::Record to_json(const Listing& listing) {
  json::Record out = json::Record::object();
  out["directory"] = listing.directory;
  out["parent"] = optional_text(listing.parent);
  out["total_bytes"] = listing.total_bytes;
  out["skipped"] = listing.skipped;
  json::Record entries = json::Record::array();
  for (const auto& entry : listing.entries) entries.push_back(to_json(entry));
  out["entries"] = std::move(entries);
  return out;
}

json::Map to_map(const Listing& listing) { return json::sorted(to_json(listing)); }

// Keys in ascending byte order, as to_map gives them: "bytes", "directory", "kind", "name" for
// an entry; "directory", "entries", "parent", "skipped", "total_bytes" for the listing.
std::string to_map_text(const Listing& listing) {
  std::string out;
  // The fixed text of an entry is under 64 bytes; its strings grow only by their escapes.
  std::size_t expected = 128 + 2 * listing.directory.size();
  for (const Entry& entry : listing.entries) {
    expected += 64 + entry.name.size() + (entry.directory ? entry.directory->size() : 0);
  }
  // Only an estimate: heavy escaping can exceed it, and the string then grows as usual.
  out.reserve(expected);
  auto append_optional = [&out](const std::optional<std::string>& text) {
    if (text) {
      json::append_string(out, *text);
    } else {
      out += "null";
    }
  };
  out += "{\"directory\":";
  json::append_string(out, listing.directory);
  out += ",\"entries\":[";
  bool first = true;
  for (const Entry& entry : listing.entries) {
    // The comma goes before every entry but the first, so an empty listing gives [].
    if (!first) out.push_back(',');
    first = false;
    out += "{\"bytes\":";
    out += std::to_string(entry.bytes);
    out += ",\"directory\":";
    append_optional(entry.directory);
    out += ",\"kind\":\"";
    // Written between literal quotes without escaping, so the names kind_name returns must need
    // none.
    out += kind_name(entry.kind);
    out += "\",\"name\":";
    json::append_string(out, entry.name);
    out.push_back('}');
  }
  out += "],\"parent\":";
  append_optional(listing.parent);
  out += ",\"skipped\":";
  out += std::to_string(listing.skipped);
  out += ",\"total_bytes\":";
  out += std::to_string(listing.total_bytes);
  out.push_back('}');
  return out;
}

}  // namespace zirtavo::storage
