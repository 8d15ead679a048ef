#include "storage/listing.hpp"

#include <algorithm>
#include <limits>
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

// How many folders the walk keeps open at once. The walk goes depth first through a chain of
// folders, from the folder being sized down to the one being read; the deepest of them stay
// open, the ones above are closed while the walk is deeper than this, so depth never runs into
// the process's descriptor limit.
constexpr std::size_t kept_folder_limit = 256;

// One folder of the chain: its subfolders still to be sized, and how to reach it again once it
// has been closed.
struct Frame {
  std::optional<Directory> handle;  // closed while the walk is deep below it
  platform::FolderIdentity identity;
  std::string name;                  // its name in the folder above; empty for the first
  std::vector<std::string> pending;  // subfolders not yet sized
};

// Reads the items of the open folder of `frame`: files are added to `size`, subfolders wait
// in its pending names. False when cancelled.
bool read_folder(Frame& frame, const std::atomic<bool>& cancel, std::uint64_t& size, std::uint64_t& skipped) {
  while (true) {
    if (cancelled(cancel)) return false;
    auto next = frame.handle->next();
    if (!next) return true;
    auto item = read_entry(std::move(*next), skipped);
    if (!item) continue;
    if (item->kind == ItemKind::directory) {
      frame.pending.push_back(std::move(item->name));
    } else {
      size = saturating_add(size, item->length);
    }
  }
}

// Opens the closed folder `chain[index]` again. Its child in the chain, when still open, reaches
// it in one call, which gives it only if it is still the same folder; otherwise (the child was
// moved, or could not be opened) it is reached by name from the first folder, which stays open
// for the whole walk. A folder that cannot be reached again has its pending subfolders counted
// as skipped.
void reopen(std::vector<Frame>& chain, std::size_t index, std::uint64_t& skipped) {
  Frame& frame = chain[index];
  if (index + 1 < chain.size() && chain[index + 1].handle) {
    auto parent = chain[index + 1].handle->open_parent(frame.identity);
    if (parent && *parent) {
      frame.handle = std::move(**parent);
      return;
    }
  }
  std::optional<Directory> folder;
  for (std::size_t i = 1; i <= index; ++i) {
    const Directory& from = folder ? *folder : *chain[0].handle;
    auto child = from.open_child(chain[i].name);
    if (!child || !*child) {
      folder.reset();
      break;
    }
    folder = std::move(**child);
  }
  if (folder && folder->identity() == frame.identity) {
    frame.handle = std::move(*folder);
  } else {
    skipped += frame.pending.size();
    frame.pending.clear();
  }
}

// The total length of all files below `folder`, walked depth first. Nothing when cancelled.
std::optional<std::uint64_t> folder_size(Directory folder, const std::atomic<bool>& cancel,
                                         std::uint64_t& skipped) {
  std::uint64_t size = 0;
  std::vector<Frame> chain;
  chain.push_back(Frame{std::move(folder), {}, {}, {}});
  chain.back().identity = chain.back().handle->identity();
  if (!read_folder(chain.back(), cancel, size, skipped)) return std::nullopt;
  // The first folder of the chain that is open after the first one, which never closes: every
  // folder from it down to the last is open.
  std::size_t first_open = 1;
  while (true) {
    Frame& last = chain.back();
    if (last.pending.empty()) {
      if (chain.size() == 1) return size;
      const std::size_t above = chain.size() - 2;
      if (!chain[above].handle) {
        // The walk climbs back into a closed folder: the child it leaves reaches it.
        reopen(chain, above, skipped);
        first_open = above;
      }
      chain.pop_back();
      continue;
    }
    if (cancelled(cancel)) return std::nullopt;
    const std::string name = std::move(last.pending.back());
    last.pending.pop_back();
    // The last folder is open: one that could not be opened again has no pending subfolders.
    auto child = last.handle->open_child(name);
    if (!child) {
      ++skipped;
      continue;
    }
    // Otherwise the folder became a link or a mount point since it was enumerated.
    if (!*child) continue;
    if (chain.size() - first_open + 1 >= kept_folder_limit) {
      chain[first_open].handle.reset();
      ++first_open;
    }
    Frame next{std::move(**child), {}, name, {}};
    next.identity = next.handle->identity();
    chain.push_back(std::move(next));
    if (!read_folder(chain.back(), cancel, size, skipped)) return std::nullopt;
  }
}

// A child's full path, when it is valid UTF-8 and can therefore be shown and sent back.
std::optional<std::string> child_path(const std::string& canonical, const std::string& name) {
  std::string path = platform::join_path_text(canonical, name);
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
  const auto parent = platform::parent_path_text(canonical);
  if (!parent || !json::is_valid_utf8(*parent)) return std::nullopt;
  return std::string(*parent);
}

tl::expected<Listing, ListError> list(const std::filesystem::path& directory, const std::atomic<bool>& cancel) {
  auto canonical = platform::canonical_path(directory);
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
