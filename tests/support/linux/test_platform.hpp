#pragma once
// What the tests need to know about the platform they run on: Linux. The build picks this
// folder or its Windows twin, so a test states its per-platform expectation as a value here
// rather than as conditional compilation.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace zirtavo::testing::test_platform {

inline constexpr bool on_windows = false;

// The processors this process may run on: what the host reports as available threads when
// no CPU quota limits it.
inline std::size_t affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

// Where the tests make their scratch folders.
inline std::filesystem::path scratch_base() { return "/tmp"; }

// The operating system's family name, which the inventory shows when the system gives no
// version text.
inline constexpr const char* os_family = "linux";

// The system's text for an error, as the platform layer reports it.
inline std::string error_text(std::errc error) { return std::strerror(static_cast<int>(error)); }

// The calling thread's name as the system holds it.
inline std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The system's text when a folder on the way to a file is missing.
inline std::string missing_folder_text() { return error_text(std::errc::no_such_file_or_directory); }

// A folder on a memory file system and one kept on disk.
inline std::filesystem::path memory_folder() { return "/dev/shm"; }
inline std::filesystem::path disk_folder() { return "/var/tmp"; }

// `directory` in the form that lets a name reach the file system's own length limit.
inline std::filesystem::path long_path_form(const std::filesystem::path& directory) { return directory; }

// Whether `folder` takes files without a name (O_TMPFILE) that can be reached through the
// process's descriptor table: where it does not, temporary files are made under a name.
inline bool unnamed_files_accepted(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool reachable = ::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0;
  ::close(fd);
  return reachable;
}

// Makes a symbolic link; false when the system cannot make one.
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
  return true;
}

}  // namespace zirtavo::testing::test_platform
