// The save of an output file on a file system that refuses the no-replace rename: a hard link
// and the removal of the temporary name. Linux only: the failures are forced through the
// table of system calls the Linux file layer uses.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "driver/output_file.hpp"
#include "platform/linux/file_calls.hpp"
#include "support/storage_tree.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;

int refuse_no_replace(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}

int refuse_temporary_unlink(int directory, const char* name, int flags) {
  if (std::string_view(name).find(".tmp") != std::string_view::npos) {
    errno = EBUSY;
    return -1;
  }
  return ::unlinkat(directory, name, flags);
}

// Replaces the move-into-place calls for one test.
class ForcedCalls {
 public:
  ForcedCalls() : saved_(platform::file_calls()) {}
  ~ForcedCalls() { platform::file_calls() = saved_; }
  ForcedCalls(const ForcedCalls&) = delete;
  ForcedCalls& operator=(const ForcedCalls&) = delete;

 private:
  platform::FileCalls saved_;
};

std::vector<std::string> names(const fs::path& directory) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(directory)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PersistFallback, LinkThenUnlinkSavesUnderTheFinalNameOnly) {
  testing::TempTree tree;
  ForcedCalls forced;
  platform::file_calls().renameat2 = refuse_no_replace;
  auto reserved = open_output(fs::path(tree.path("r.json")));
  ASSERT_TRUE(reserved.has_value()) << reserved.error();
  ASSERT_TRUE(write_output(**reserved, "{}").has_value());
  ASSERT_TRUE(persist(std::move(**reserved)).has_value());
  EXPECT_EQ(names(tree.root()), (std::vector<std::string>{"r.json"}));
}

TEST(PersistFallback, TemporaryNameThatCannotBeRemovedIsAFailureNotASuccess) {
  testing::TempTree tree;
  {
    ForcedCalls forced;
    platform::file_calls().renameat2 = refuse_no_replace;
    platform::file_calls().unlinkat = refuse_temporary_unlink;
    auto reserved = open_output(fs::path(tree.path("r.json")));
    ASSERT_TRUE(reserved.has_value()) << reserved.error();
    ASSERT_TRUE(write_output(**reserved, "{}").has_value());
    auto saved = persist(std::move(**reserved));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Could not save " + tree.path("r.json") + ": Device or resource busy");
    // The link made for the final name was taken back.
    EXPECT_FALSE(fs::exists(tree.path("r.json")));
  }
  // The failed command leaves nothing: the temporary file went with its reservation.
  EXPECT_TRUE(names(tree.root()).empty());
}

}  // namespace
}  // namespace zirtavo
