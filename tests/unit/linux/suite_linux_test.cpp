// The suite's Linux cases: a test profile that the user may not read, tried as the
// unprivileged user in a child process (root reads any file), and the check's storage test
// moved off a memory file system.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "driver/suite.hpp"
#include "support/child_process.hpp"
#include "platform/files.hpp"
#include "support/storage_tree.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;

TEST(ProfileAccess, UnreadableProfileNamesThePath) {
  const testing::TempTree tree;
  const fs::path dir = tree.root();
  const fs::path path = dir / "secret.json";
  std::ofstream(path, std::ios::binary) << R"([{"kind":"cpu","seconds":1}])";
  fs::permissions(path, fs::perms::owner_write);
  fs::permissions(dir, fs::perms::all);
  const std::string message = testing::in_child_process([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("could not drop privileges");
    auto tests = read_profile(path);
    return tests ? std::string("read") : tests.error();
  });
  EXPECT_EQ(message, path.string() + ": Permission denied");
}

TEST(CheckPlan, StorageTestGoesToADiskWhenTheTemporaryDirectoryIsInMemory) {
  // /dev/shm is a memory file system on Linux; /var/tmp is kept on disk.
  ASSERT_TRUE(platform::on_memory_file_system("/dev/shm"));
  ASSERT_FALSE(platform::on_memory_file_system("/var/tmp"));
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TMPDIR", "/dev/shm", 1);
  const auto plan = check_plan(Host{});
  if (saved != nullptr) {
    setenv("TMPDIR", previous.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(plan[2].directory.has_value());
  EXPECT_EQ(*plan[2].directory, fs::path("/var/tmp"));
}

}  // namespace
}  // namespace zirtavo
