#pragma once
// The directory size listing: the immediate children of one folder, each child folder with
// the total length of every file below it, largest first. The listing only reads the file
// system: it opens no file, follows no link and changes nothing.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/json_reader.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"
#include "platform/directory.hpp"

namespace zirtavo::storage {

enum class EntryKind { file, directory };

// One child of the listed folder.
struct Entry {
  std::string name;                      // UTF-8, invalid sequences replaced by U+FFFD
  std::optional<std::string> directory;  // a folder's full path, when that path is valid UTF-8
  EntryKind kind = EntryKind::file;
  std::uint64_t bytes = 0;               // a file's length, or the total below a folder

  bool operator==(const Entry&) const = default;
};

struct Listing {
  std::string directory;              // the canonical path of the listed folder, as UTF-8
  std::vector<Entry> entries;         // largest first, then by name
  std::optional<std::string> parent;  // absent at the root or when not valid UTF-8
  std::uint64_t total_bytes = 0;      // saturating sum of the entries' bytes
  std::uint64_t skipped = 0;          // items anywhere in the walk that could not be read

  bool operator==(const Listing&) const = default;
};

// The text of a listing stopped through its cancel flag.
inline constexpr std::string_view cancelled_message = "Analyse annulée.";

// Why a listing failed: the system's text, or a cancellation, which callers treat apart
// (the command exits quietly with 130).
struct ListError {
  enum class Kind { io, interrupted };
  Kind kind = Kind::io;
  Message message;
};

// Lists `directory` (used as given; its canonical form is what the listing shows). The
// cancel flag is read before every item and every folder; once it is set the work done so
// far is dropped and the error is an interrupted one with `cancelled_message`.
tl::expected<Listing, ListError> list(const std::filesystem::path& directory, const std::atomic<bool>& cancel);

// Turns one item of an enumeration into a child to list: an unreadable item adds one to
// `skipped` and gives nothing; a link or mount point gives nothing and is not counted.
std::optional<platform::Item> read_entry(Result<platform::Item> item, std::uint64_t& skipped);

// `a + b`, staying at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The parent of a canonical absolute path; nothing at the root or when the parent is not
// valid UTF-8.
std::optional<std::string> parent_of(std::string_view canonical);

// JSON forms with the keys in declared order: `name`, `directory`, `kind`, `bytes` for an
// entry; `directory`, `parent`, `total_bytes`, `skipped`, `entries` for a listing.
json::Record to_json(const Entry& entry);
json::Record to_json(const Listing& listing);
// The listing as a generic map, every object's keys in ascending byte order, as the
// dashboard's replies carry it.
json::Map to_map(const Listing& listing);
// The generic map form as compact JSON text, written straight from the listing: the same bytes
// as json::dump(to_map(listing), json::Layout::compact), without building a JSON value of every
// entry first (a folder of 200,000 children writes in milliseconds instead of a second).
std::string to_map_text(const Listing& listing);

// The body of a request to list a folder.
struct ScanRequest {
  std::string directory;

  bool operator==(const ScanRequest&) const = default;
};

// Reads a `ScanRequest`: an object with exactly the key `directory` holding a string, or an
// array of exactly that one string. Unknown, repeated and missing keys are refused.
Result<ScanRequest> read_scan_request(const json::Node& node);
// Parses a whole document holding one `ScanRequest`.
Result<ScanRequest> parse_scan_request(std::string_view text);

}  // namespace zirtavo::storage
