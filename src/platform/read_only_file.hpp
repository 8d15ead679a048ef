#pragma once
// Reading a small file whole, with the checks a bounded reader needs: what the path leads
// to, what the opened file is, and a read that stops after a given number of bytes.
// Every message is the system's error text alone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace zirtavo::platform {

struct FileFacts {
  bool regular = false;
  std::uint64_t size = 0;
};

// What `path` leads to, following links.
Result<FileFacts> file_facts(const std::filesystem::path& path);

class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // What the opened file is (the file itself, whatever its path now leads to).
  Result<FileFacts> facts() const;

  // Reads from the current position until the end of the file or `limit` bytes.
  Result<std::string> read_at_most(std::size_t limit);

 private:
  // The platform's open file.
  struct State;
  explicit ReadOnlyFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zirtavo::platform
