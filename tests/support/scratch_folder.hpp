#pragma once
// A folder of a test's own under the platform's scratch base, removed with everything in it
// when the test ends.

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/temporary_folder.hpp"
#include "test_platform.hpp"

namespace zirtavo::testing {

struct Scratch {
  // `prefix` starts the folder's name, so that a folder left by a killed test says whose it is.
  explicit Scratch(const std::string& prefix = "zirtavo-test-")
      : Scratch(test_platform::scratch_base(), prefix) {}
  // The same under `base`, for a test that needs a given file system.
  Scratch(const std::filesystem::path& base, const std::string& prefix) : path(make_temporary_folder(base, prefix)) {}
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The names of what the folder holds, in ascending order.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  const std::filesystem::path path;
};

}  // namespace zirtavo::testing
