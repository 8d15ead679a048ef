#include "storage/listing.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>

namespace zirtavo::storage {

namespace {

using platform::Directory;
using platform::Item;
using platform::ItemKind;

tl::unexpected<ListError> io_error(Message message) {
  return tl::unexpected<ListError>(ListError{ListError::Kind::io, std::move(message)});
}

tl::unexpected<ListError> interrupted() {
  return tl::unexpected<ListError>(ListError{ListError::Kind::interrupted, std::string(cancelled_message)});
}

bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

// How many folders the walk keeps open for the folders still to be sized below them. Up to
// this many, every folder with pending subfolders stays open and they are opened through it;
// beyond it, pending folders are reached by name from the nearest folder kept, so depth never
// runs into the process's descriptor limit.
constexpr std::size_t kept_folder_limit = 256;

// A folder still to be sized: the names that lead to it from a folder kept open, so that it is
// reached through that folder's handle, one name at a time, and never through a full path.
struct Pending {
  std::shared_ptr<const Directory> anchor;
  std::vector<std::string> names;  // at least one
};

// Opens the folder of `pending`, one name at a time below its anchor: a name that became a
// link or a mount point since it was listed gives nothing, as `open_child` does.
Result<std::optional<Directory>> open_pending(const Pending& pending) {
  auto folder = pending.anchor->open_child(pending.names.front());
  for (std::size_t i = 1; i < pending.names.size(); ++i) {
    if (!folder || !*folder) return folder;
    auto next = (**folder).open_child(pending.names[i]);
    folder = std::move(next);
  }
  return folder;
}

// The total length of all files below `folder`, walked depth first with an explicit stack.
// Nothing when cancelled.
std::optional<std::uint64_t> folder_size(Directory folder, const std::atomic<bool>& cancel,
                                         std::uint64_t& skipped) {
  // Declared first, so that it outlives every handle that counts itself in it.
  std::size_t kept = 0;
  const auto keep = [&kept](Directory directory) {
    ++kept;
    return std::shared_ptr<Directory>(new Directory(std::move(directory)), [&kept](Directory* kept_folder) {
      --kept;
      delete kept_folder;
    });
  };

  std::uint64_t size = 0;
  std::vector<Pending> stack;
  // The folder being read, and how it was reached: it is its own anchor when kept (no names),
  // else a kept folder and the names below it.
  std::shared_ptr<Directory> current = keep(std::move(folder));
  std::shared_ptr<const Directory> anchor = current;
  std::vector<std::string> names;
  while (true) {
    while (true) {
      if (cancelled(cancel)) return std::nullopt;
      auto next = current->next();
      if (!next) break;
      auto item = read_entry(std::move(*next), skipped);
      if (!item) continue;
      if (item->kind == ItemKind::directory) {
        Pending pending{anchor, names};
        pending.names.push_back(std::move(item->name));
        stack.push_back(std::move(pending));
      } else {
        size = saturating_add(size, item->length);
      }
    }

    std::optional<Directory> opened;
    Pending place;
    while (!opened) {
      if (stack.empty()) return size;
      if (cancelled(cancel)) return std::nullopt;
      place = std::move(stack.back());
      stack.pop_back();
      auto child = open_pending(place);
      if (!child) {
        ++skipped;
      } else if (*child) {
        opened = std::move(**child);
      }
      // Otherwise the folder became a link or a mount point since it was enumerated.
    }
    // The folder just read closes now unless folders below it wait for it.
    current.reset();
    anchor.reset();
    if (kept < kept_folder_limit) {
      current = keep(std::move(*opened));
      anchor = current;
      names.clear();
    } else {
      current = std::make_shared<Directory>(std::move(*opened));
      anchor = std::move(place.anchor);
      names = std::move(place.names);
    }
  }
}

// A child's full path, when it is valid UTF-8 and can therefore be shown and sent back.
std::optional<std::string> child_path(const std::string& canonical, const std::string& name) {
  std::string path = canonical;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  if (!json::is_valid_utf8(path)) return std::nullopt;
  return path;
}

// Largest first; equal sizes by name in byte order. Kind and path break the remaining ties
// (two names can become equal once invalid bytes are replaced), so the order is total.
bool listed_before(const Entry& a, const Entry& b) {
  if (a.bytes != b.bytes) return a.bytes > b.bytes;
  return std::tie(a.name, a.kind, a.directory) < std::tie(b.name, b.kind, b.directory);
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<Item> read_entry(Result<Item> item, std::uint64_t& skipped) {
  if (!item) {
    ++skipped;
    return std::nullopt;
  }
  if (item->kind == ItemKind::link) return std::nullopt;
  return std::move(*item);
}

std::optional<std::string> parent_of(std::string_view canonical) {
  const auto slash = canonical.find_last_of('/');
  if (slash == std::string_view::npos || canonical == "/") return std::nullopt;
  const std::string_view parent = slash == 0 ? canonical.substr(0, 1) : canonical.substr(0, slash);
  if (!json::is_valid_utf8(parent)) return std::nullopt;
  return std::string(parent);
}

tl::expected<Listing, ListError> list(const std::filesystem::path& directory, const std::atomic<bool>& cancel) {
  auto canonical = platform::canonical_path(directory.string());
  if (!canonical) return io_error(canonical.error());
  auto top = Directory::open(*canonical);
  if (!top) return io_error(top.error());

  Listing listing;
  while (true) {
    if (cancelled(cancel)) return interrupted();
    auto next = top->next();
    if (!next) break;
    auto item = read_entry(std::move(*next), listing.skipped);
    if (!item) continue;

    Entry entry;
    entry.name = json::valid_utf8(item->name);
    entry.bytes = item->length;
    if (item->kind == ItemKind::directory) {
      auto child = top->open_child(item->name);
      if (child && !*child) continue;  // a mount point, which is not part of this tree
      entry.kind = EntryKind::directory;
      entry.directory = child_path(*canonical, item->name);
      entry.bytes = 0;
      if (!child) {
        // A folder that cannot be opened is still listed, with nothing counted below it.
        ++listing.skipped;
      } else {
        auto size = folder_size(std::move(**child), cancel, listing.skipped);
        if (!size) return interrupted();
        entry.bytes = *size;
      }
    }
    listing.entries.push_back(std::move(entry));
  }
  if (cancelled(cancel)) return interrupted();

  std::sort(listing.entries.begin(), listing.entries.end(), listed_before);
  listing.directory = json::valid_utf8(*canonical);
  listing.parent = parent_of(*canonical);
  for (const auto& entry : listing.entries) listing.total_bytes = saturating_add(listing.total_bytes, entry.bytes);
  return listing;
}

}  // namespace zirtavo::storage
