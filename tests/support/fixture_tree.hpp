#pragma once
// A private copy of a fixture tree (or an empty tree) that a test may change, removed with
// the object.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/temporary_folder.hpp"

namespace zirtavo::testing {

class FixtureTree {
 public:
  FixtureTree() {
    root_ = make_temporary_folder(std::filesystem::temp_directory_path(), "zirtavo-tree-");
  }
  // Starts as a copy of `source`, symbolic links kept as links.
  explicit FixtureTree(const std::filesystem::path& source) : FixtureTree() {
    std::filesystem::copy(source, root_,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  }
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;
  ~FixtureTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }

  // Writes `content` to `relative`, creating its directories.
  void write(const std::string& relative, const std::string& content) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }

 private:
  std::filesystem::path root_;
};

}  // namespace zirtavo::testing
