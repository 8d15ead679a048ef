#pragma once
// Files written under a temporary name: the storage test's file, written to the device and
// read back, and the output files of a run, moved into place when complete. Also the free
// space of a volume and the system's temporary directory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zirtavo::platform {

// Bytes that the calling user may still write on the volume that holds `directory`. A failure
// carries the operating system's text alone.
Result<std::uint64_t> free_space(const std::filesystem::path& directory);

// A file created in a directory for this run alone, open for reading and writing, that never
// outlives the process as a leftover: it is deleted when it is closed with `close_and_delete`,
// when the value is dropped, and by the system when the process ends in any other way (killed,
// crashed). Where the system can, the file has no name in the directory at all (Linux
// O_TMPFILE); elsewhere it is created exclusively (never an existing file) under `prefix`
// followed by random letters and digits, and on Windows it carries a delete disposition.
class TemporaryFile {
 public:
  // A file that `persist` gives its final name when it is complete. Until then it has no name
  // where the system allows; where it refuses files without a name, the file has its
  // temporary name, which a process killed outright leaves behind on Linux. A failure carries
  // the operating system's text alone; `attempted`, when given, receives the path that was
  // tried, so the caller can name it.
  static Result<TemporaryFile> create(const std::filesystem::path& directory, std::string_view prefix,
                                      std::size_t random_length, std::filesystem::path* attempted = nullptr);
  // A file that is never kept (it cannot be persisted): where the system refuses files without
  // a name, its name is removed at once on Linux, and on Windows the system deletes it when its
  // last handle closes. A failure carries the operating system's text alone.
  static Result<TemporaryFile> create_scratch(const std::filesystem::path& directory, std::string_view prefix,
                                              std::size_t random_length);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // The directory as given, joined with the file's name: the name it carries where the system
  // gives it one, the name it would have carried otherwise (for messages).
  const std::filesystem::path& path() const { return path_; }
  // A path that opens this very file while it is open, whether or not it has a name (through
  // the process's descriptor table on Linux): for tests that change the file behind the
  // program's back.
  std::filesystem::path open_path() const;

  // Writes all of `bytes` at `offset`, retrying short writes.
  Result<void> write_at(std::uint64_t offset, std::span<const std::byte> bytes);
  // Reads at `offset` until `bytes` is full or the file ends; returns the count read.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> bytes);
  // Forces data and metadata to the device.
  Result<void> flush();
  // Forgets the file's cached pages, so that the next read comes from the device. Only clean
  // pages can be dropped: call it after `flush`.
  Result<void> drop_cached_pages();
  // Closes and deletes the file; the value is empty afterwards whatever the outcome.
  Result<void> close_and_delete();
  // Forces the content to the device, then gives the file the name `destination` with an
  // operation that fails when anything exists there (a file that appeared meanwhile is never
  // replaced), then closes it. The value is empty after success and the file is kept. A
  // scratch file is refused.
  Result<void> persist(const std::filesystem::path& destination);

 private:
  // The platform's handles: the open file and what it needs to remove or rename it safely.
  struct State;
  TemporaryFile(std::unique_ptr<State> state, std::filesystem::path path);
  static Result<TemporaryFile> open(const std::filesystem::path& directory, std::string_view prefix,
                                    std::size_t random_length, std::filesystem::path* attempted, bool scratch);

  std::unique_ptr<State> state_;
  std::filesystem::path path_;
};

// Whether a file named `name` can be created in `directory` as far as its name goes: its
// length against the file system's limit, and the whole path's against the system's. A
// failure carries the operating system's text alone.
Result<void> name_fits(const std::filesystem::path& directory, std::string_view name);

// Whether anything is at `path` itself, links not followed: a dangling link counts. A path
// whose state cannot be read counts as free.
bool path_taken(const std::filesystem::path& path);

// The directory the system designates for temporary files.
std::filesystem::path temporary_directory();

// Whether `directory` lies on a file system held in memory (Linux tmpfs or ramfs), where
// flushing a file and dropping its cached pages never reach a device.
bool on_memory_file_system(const std::filesystem::path& directory);

// The directory for temporary files that are meant to reach a disk: `temporary`, unless it
// lies in memory while `on_disk` (the system's directory for temporary files kept on disk,
// /var/tmp on Linux) does not.
std::filesystem::path disk_temporary_directory(const std::filesystem::path& temporary = temporary_directory(),
                                               const std::filesystem::path& on_disk = "/var/tmp");

}  // namespace zirtavo::platform
