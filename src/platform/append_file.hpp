#pragma once
// A file that grows by whole pieces and is made durable as it grows: the run's journal. Unlike
// the outputs written under a temporary name, it has its final name from the start, since it
// exists to outlive a process or a machine that does not finish.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.hpp"

namespace zirtavo::platform {

class AppendFile {
 public:
  // Creates the file new at `path` (never an existing file, nor through a final link), then
  // makes its name durable in its directory. A failure carries the operating system's text alone.
  static Result<AppendFile> create_new(const std::filesystem::path& path);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Writes `bytes` at the end of what was written, in one call where the system takes it whole
  // (a short write is completed). A failure carries the operating system's text alone.
  Result<void> append(std::string_view bytes);
  // Forces the written data to the device (fdatasync, FlushFileBuffers).
  Result<void> flush_data();

  // Whether the file still has the name it was created with: fails with the reason when the
  // file lost its name (it or its folder was removed), or the path now names another file. A
  // file without a name keeps taking writes that no one will ever read.
  Result<void> check_name() const;
  // Removes the file's name, when the path still names this file; nothing is to be written
  // after. A failure carries the operating system's text alone.
  Result<void> remove();

 private:
  struct State;
  explicit AppendFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zirtavo::platform
