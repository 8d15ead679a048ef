#pragma once
// Directory enumeration for size listings: folders are opened once and read through their
// own handles, so that every item below is reached relative to the folder that holds it and
// no path is ever resolved again from the top.
//
// Links are never followed. Symbolic links and mount points (folders where another file
// system begins) are both reported as `ItemKind::link`, so that a caller can leave them out.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zirtavo::platform {

// Paths as text: on Linux the path's raw bytes, on Windows its UTF-8 form (the extended-length
// "\\?\C:\..." form for canonical paths). `Directory` takes paths in this form.

// The absolute path of `path` with every link resolved. Failure carries the operating
// system's text.
Result<std::string> canonical_path(const std::filesystem::path& path);

// `name` inside the folder `directory`, joined with the platform's separator.
std::string join_path_text(std::string_view directory, std::string_view name);

// The folder that holds the canonical path `canonical`; nothing at a root.
std::optional<std::string_view> parent_path_text(std::string_view canonical);

enum class ItemKind {
  file,       // anything with a length that is not a folder: regular files, pipes, devices
  directory,  // a folder (whether it is a mount point is known only once it is opened)
  link,       // a symbolic link or a mount point: never sized, never followed
};

struct Item {
  std::string name;  // the name's raw bytes, which need not be valid UTF-8
  ItemKind kind = ItemKind::file;
  std::uint64_t length = 0;  // files only: the length in bytes
};

// Which folder an open folder is (its file system and its index there), to tell whether a folder
// reached again is still the same one.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  bool operator==(const FolderIdentity&) const = default;
};

// One open folder. Items are read in the order the file system returns them; the pseudo
// entries "." and ".." never appear. The handle stays usable for `open_child` after the last
// item has been read, while the reading buffer is released.
class Directory {
 public:
  Directory(Directory&&) noexcept;
  Directory& operator=(Directory&&) noexcept;
  ~Directory();

  // Opens a folder by path. A path that names something other than a folder fails with the
  // operating system's text.
  static Result<Directory> open(const std::string& path);

  // Opens the child folder `name` without following a link. Reading its metadata or opening
  // it can fail (the error); a child that is a link, a mount point or no folder at all gives
  // nothing and no error.
  Result<std::optional<Directory>> open_child(const std::string& name) const;

  // Opens the folder that holds this one, as long as it is still the folder `expected`: a
  // folder moved elsewhere since gives nothing. Reaching a parent costs one call however deep
  // the folder lies. On Windows the folder `expected` is opened by its file identifier on this
  // folder's volume, so it is reached wherever this one now lies; a file system without such
  // identifiers refuses.
  Result<std::optional<Directory>> open_parent(const FolderIdentity& expected) const;

  FolderIdentity identity() const;

  // The next item, or nothing after the last one. An item that cannot be read (its metadata
  // refused, or the enumeration itself failing) is an error; after an enumeration failure
  // the next call gives nothing.
  std::optional<Result<Item>> next();

 private:
  // The platform's handle and reading state.
  struct State;
  explicit Directory(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace zirtavo::platform
