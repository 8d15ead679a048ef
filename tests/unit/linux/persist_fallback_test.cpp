// Temporary files on file systems that refuse files without a name (an output file then has
// its temporary name until it is saved; the storage test's file loses its name at once), and
// the save of an output file where the no-replace rename is refused too: a hard link and the
// removal of the temporary name. Linux only: the failures are forced through the table of
// system calls the Linux file layer uses.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "report/output_file.hpp"
#include "workload/faults.hpp"
#include "platform/linux/file_calls.hpp"
#include "support/linux/forced_file_calls.hpp"
#include "support/storage_tree.hpp"
#include "workload/storage.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;

int refuse_unnamed(int, mode_t) {
  errno = EOPNOTSUPP;
  return -1;
}

int refuse_no_replace(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}

int refuse_temporary_unlink(int directory, const char* name, int flags) {
  const std::string_view text(name);
  if (text.find(".tmp") != std::string_view::npos || text.find(".zirtavo-check-") != std::string_view::npos) {
    errno = EBUSY;
    return -1;
  }
  return ::unlinkat(directory, name, flags);
}

// Replaces the move-into-place calls for one test.
struct ForcedCalls : testing::ForcedFileCalls {
  // Files without a name are refused in every test here.
  ForcedCalls() { platform::file_calls().open_unnamed = refuse_unnamed; }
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
  EXPECT_EQ(names(tree.root()), (std::vector<std::string>{(*reserved)->file.path().filename().string()}));
  ASSERT_TRUE(persist(std::move(**reserved)).has_value());
  EXPECT_EQ(names(tree.root()), (std::vector<std::string>{"r.json"}));
}

TEST(UnnamedFallback, AnOutputHasItsTemporaryNameUntilItIsSavedOrDropped) {
  testing::TempTree tree;
  ForcedCalls forced;
  {
    auto reserved = open_output(fs::path(tree.path("dropped.csv")));
    ASSERT_TRUE(reserved.has_value()) << reserved.error();
    ASSERT_TRUE(write_output(**reserved, "partial").has_value());
    EXPECT_EQ(names(tree.root()), (std::vector<std::string>{(*reserved)->file.path().filename().string()}));
  }
  EXPECT_TRUE(names(tree.root()).empty());
  auto reserved = open_output(fs::path(tree.path("r.json")));
  ASSERT_TRUE(reserved.has_value()) << reserved.error();
  ASSERT_TRUE(write_output(**reserved, "{}").has_value());
  // Saved with the no-replace rename: a file that appeared meanwhile is kept.
  { std::ofstream(tree.path("r.json")) << "theirs"; }
  auto saved = persist(std::move(**reserved));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Could not save " + tree.path("r.json") + ": File exists");
  reserved->reset();
  EXPECT_EQ(names(tree.root()), (std::vector<std::string>{"r.json"}));
}

TEST(UnnamedFallback, TheStorageTestFileLosesItsNameAtOnceAndStillVerifies) {
  testing::TempTree tree;
  ForcedCalls forced;
  auto test = workload::StorageTest::prepare(tree.root(), 2);
  ASSERT_TRUE(test.has_value()) << test.error();
  EXPECT_TRUE(names(tree.root()).empty());
  WorkControl control;
  workload::Faults faults;
  std::uint64_t passes = 0;
  faults.storage_before_read = [&](const fs::path& file, std::uint64_t) {
    EXPECT_EQ(fs::file_size(file), 2u * 1048576);
    EXPECT_TRUE(names(tree.root()).empty());
    if (++passes == 2) control.request_stop();
  };
  ASSERT_TRUE(workload::storage_with_faults(std::move(*test), control, faults).has_value());
  EXPECT_EQ(control.verified.load(), 2u * 1048576);
  EXPECT_TRUE(names(tree.root()).empty());
}

TEST(UnnamedFallback, AStorageTestFileWhoseNameCannotBeRemovedGoesWhenDropped) {
  testing::TempTree tree;
  ForcedCalls forced;
  platform::file_calls().unlinkat = refuse_temporary_unlink;
  {
    auto test = workload::StorageTest::prepare(tree.root(), 1);
    ASSERT_TRUE(test.has_value()) << test.error();
    EXPECT_EQ(names(tree.root()), (std::vector<std::string>{test->file_path().filename().string()}));
  }
  EXPECT_TRUE(names(tree.root()).empty());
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
