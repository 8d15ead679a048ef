#include "storage/listing.hpp"

namespace zirtavo::storage {

namespace {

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

}  // namespace zirtavo::storage
