#pragma once
// Small directory trees for the listing tests, made under a fresh folder and removed
// afterwards.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/temporary_folder.hpp"
#include "test_platform.hpp"

namespace zirtavo::testing {

class TempTree {
 public:
  TempTree() {
    const auto made = make_temporary_folder(test_platform::scratch_base(), "zirtavo-storage-");
    // Readable by everyone, so that a child process running as another user can list it.
    std::filesystem::permissions(made, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    root_ = made.string();
    canonical_ = std::filesystem::canonical(root_).string();
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The folder as created, and its canonical form (what a listing shows).
  const std::string& root() const { return root_; }
  const std::string& canonical() const { return canonical_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  void folder(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }

  // A file of `bytes` bytes of real content.
  void file(const std::string& relative, std::size_t bytes) const {
    std::ofstream out(path(relative), std::ios::binary);
    const std::string content(bytes, 'x');
    out << content;
    if (!out) throw std::runtime_error("cannot write " + relative);
  }

  // A file whose length is `bytes` without using the space (a sparse file).
  void sparse_file(const std::string& relative, std::uint64_t bytes) const {
    { std::ofstream out(path(relative), std::ios::binary); }
    std::filesystem::resize_file(path(relative), bytes);
  }

  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, path(relative));
  }

 private:
  std::string root_;
  std::string canonical_;
};

}  // namespace zirtavo::testing
