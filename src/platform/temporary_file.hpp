#pragma once
// A file created under a fresh random name, exclusively, that is deleted when dropped unless
// it has been moved into place.

#include <filesystem>
#include <string_view>

#include "main/result.hpp"

namespace zirtavo::platform {

class TemporaryFile {
 public:
  // Creates `directory`/`prefix` + 6 random letters or digits, failing rather than opening
  // a file that exists. The message of a failure is the system's error text alone; the
  // attempted path is left in `attempted` so the caller can name it.
  static Result<TemporaryFile> create(const std::filesystem::path& directory, std::string_view prefix,
                                      std::filesystem::path* attempted = nullptr);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }

  // Writes all of `bytes` at the current end; the message is the system's error text.
  Result<void> write_all(std::string_view bytes);

  // Moves the file to `destination` with an operation that fails when anything exists
  // there, so a file that appeared meanwhile is never replaced; then closes it. The
  // message is the system's error text. After success the file is no longer deleted.
  Result<void> persist(const std::filesystem::path& destination);

 private:
  TemporaryFile(int descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}
  void discard();

  int descriptor_ = -1;
  std::filesystem::path path_;
};

// The directory the system designates for temporary files.
std::filesystem::path temporary_directory();

}  // namespace zirtavo::platform
