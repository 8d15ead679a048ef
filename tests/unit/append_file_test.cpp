// The journal's file on each platform: it keeps its name while it grows, and `remove` takes the
// name away (at once, or on Windows when the handle it closes was the last).

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/append_file.hpp"
#include "support/file_text.hpp"
#include "support/scratch_folder.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;

TEST(AppendFile, KeepsItsNameWhileItGrowsAndRemoveTakesItAway) {
  testing::Scratch scratch("zirtavo-append-");
  const fs::path path = scratch.path / "j.jsonl";
  auto file = platform::AppendFile::create_new(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_TRUE(file->append("{\"type\":\"journal\"}\n").has_value());
  ASSERT_TRUE(file->flush_data().has_value());
  const auto named = file->check_name();
  EXPECT_TRUE(named.has_value()) << named.error();

  const auto removed = file->remove();
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(scratch.names(), std::vector<std::string>{});
}

// A name that belongs to another file by the time of the removal is left to it.
TEST(AppendFile, RemoveLeavesANameThatNowBelongsToAnotherFile) {
  testing::Scratch scratch("zirtavo-append-");
  const fs::path path = scratch.path / "j.jsonl";
  auto file = platform::AppendFile::create_new(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  std::error_code refused;
  fs::rename(path, scratch.path / "moved.jsonl", refused);
  // Windows renames no file open without shared deletion: the name stays the journal's own.
  if (refused) GTEST_SKIP() << "the open journal cannot be renamed here: " << refused.message();
  std::ofstream(path) << "other";
  const auto named = file->check_name();
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error(), "its name now belongs to another file");
  EXPECT_TRUE(file->remove().has_value());
  EXPECT_EQ(testing::file_text(path), "other");
}

}  // namespace
}  // namespace zirtavo
