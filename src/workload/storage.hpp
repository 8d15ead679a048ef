#pragma once
// The storage test: a temporary file written with a known pattern, forced to the device, read
// back from the device and compared block by block, then rewritten with the complement, until
// the run is stopped. The file is deleted in every case.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "platform/files.hpp"
#include "core/work_control.hpp"

namespace zirtavo::workload {

inline constexpr std::uint64_t default_storage_mib = 64;
inline constexpr const char* storage_file_prefix = ".zirtavo-check-";

struct Faults;
class StorageTest;
Result<void> storage_with_faults(StorageTest test, WorkControl& control, const Faults& faults);

// A prepared storage test: its size and its open test file, which has no name in the directory
// where the system allows and is deleted by the system if the process ends without deleting it.
class StorageTest {
 public:
  // Checks the free space of the volume holding `directory` (default ".") and creates the test
  // file there, or says why not. Nothing is left behind on failure.
  static Result<StorageTest> prepare(std::optional<std::filesystem::path> directory, std::optional<std::uint64_t> mib);

  std::uint64_t size_bytes() const { return size_bytes_; }
  // Whole 1 MiB blocks: a tail smaller than a block is never written.
  std::uint64_t blocks() const;
  // The test file's name in the directory as given (where the system gives it one) and a path
  // that opens the file itself.
  const std::filesystem::path& file_path() const { return file_.path(); }
  std::filesystem::path open_path() const { return file_.open_path(); }

 private:
  friend Result<void> storage_with_faults(StorageTest test, WorkControl& control, const Faults& faults);
  StorageTest(std::uint64_t size_bytes, platform::TemporaryFile file);

  std::uint64_t size_bytes_;
  platform::TemporaryFile file_;
};

// Runs write, flush and read-back passes until `stop`, then deletes the file.
Result<void> storage(StorageTest test, WorkControl& control);

}  // namespace zirtavo::workload
