#include "workload/storage.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fuse_mount.hpp"
#include "support/open_files.hpp"
#include "support/scratch_folder.hpp"
#include "support/slow_file_system.hpp"
#include "test_platform.hpp"
#include "workload/faults.hpp"

namespace zirtavo::workload {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k = 0x9E3779B97F4A7C15;

StorageTest prepare(const fs::path& directory, std::uint64_t mib) {
  auto test = StorageTest::prepare(directory, mib);
  EXPECT_TRUE(test.has_value()) << test.error();
  return std::move(*test);
}

std::uint64_t word_at(const fs::path& file, std::uint64_t offset) {
  std::uint64_t word = 0;
  const int fd = ::open(file.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, &word, sizeof word, static_cast<off_t>(offset)), static_cast<ssize_t>(sizeof word));
  ::close(fd);
  return word;
}

// Runs `body` in a child process as the user nobody and returns its exit status.
template <class Body>
int as_nobody(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(StoragePrepare, TheTestFileHasNoNameInTheDirectoryAndGoesWithItsValue) {
  testing::Scratch scratch("zirtavo-storage-");
  {
    auto test = prepare(scratch.path, 3);
    EXPECT_EQ(test.size_bytes(), 3u * 1048576);
    EXPECT_EQ(test.blocks(), 3u);
    EXPECT_TRUE(scratch.names().empty());
    // The file is open in the directory, with no link to it: made without a name where the
    // folder takes such files, else under its name, removed at once.
    const bool unnamed = testing::test_platform::unnamed_files_accepted(scratch.path);
    SCOPED_TRACE(unnamed ? "made without a name" : "named, then unlinked");
    const auto open = testing::open_files_under("self", scratch.path);
    ASSERT_EQ(open.size(), 1u);
    if (unnamed) {
      EXPECT_TRUE(std::regex_match(open.front(), std::regex("#[0-9]+ \\(deleted\\)"))) << open.front();
    } else {
      EXPECT_EQ(open.front(), test.file_path().filename().string() + " (deleted)");
    }
    struct stat file {}, directory {};
    ASSERT_EQ(::stat(test.open_path().c_str(), &file), 0);
    ASSERT_EQ(::stat(scratch.path.c_str(), &directory), 0);
    EXPECT_EQ(file.st_dev, directory.st_dev);
    EXPECT_EQ(file.st_nlink, 0u);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    // The name it would have carried: hidden, the prefix and six random letters and digits.
    const std::string name = test.file_path().filename().string();
    EXPECT_EQ(test.file_path().parent_path(), scratch.path);
    ASSERT_EQ(name.size(), std::string(".zirtavo-check-").size() + 6);
    EXPECT_EQ(name.rfind(".zirtavo-check-", 0), 0u);
    for (char c : name.substr(15)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  }
  EXPECT_TRUE(testing::open_files_under("self", scratch.path).empty());
  EXPECT_TRUE(scratch.names().empty());
}

// A file system that refuses files without a name (a FUSE share, served by the test): the test
// file is made under its name and unlinked at once, and goes with its value.
TEST(StoragePrepare, WhereFilesWithoutANameAreRefusedTheFileLosesItsNameAtOnce) {
  testing::Scratch scratch("zirtavo-storage-");
  const fs::path share = scratch.path / "share";
  fs::create_directory(share);
  testing::FuseMount mount(share, "fuse.zirtavo-slow");
  if (const auto why = mount.unavailable()) GTEST_SKIP() << *why;
  testing::SlowFileSystem served(mount.descriptor(), std::chrono::milliseconds(0));
  EXPECT_FALSE(testing::test_platform::unnamed_files_accepted(share));
  {
    auto test = prepare(share, 1);
    const std::string name = test.file_path().filename().string();
    const auto seen = served.seen();
    EXPECT_EQ(seen.created, std::vector<std::string>{name});
    EXPECT_EQ(seen.names, std::vector<std::string>{});
    EXPECT_EQ(seen.open_files, 1u);
    EXPECT_EQ(testing::open_files_under("self", share), std::vector<std::string>{name + " (deleted)"});
  }
  EXPECT_TRUE(testing::open_files_under("self", share).empty());
  // The kernel hands the release of the closed file over on its own time.
  EXPECT_TRUE(served.sees_within(std::chrono::seconds(5), [](const auto& now) { return now.files_kept == 0; }));
}

TEST(StoragePrepare, RefusalsLeaveNothingBehind) {
  testing::Scratch scratch("zirtavo-storage-");
  const fs::path missing = scratch.path / "missing";
  const fs::path regular = scratch.path / "regular";
  { std::ofstream(regular) << "x"; }
  struct Case {
    fs::path directory;
    std::uint64_t mib;
    std::string message;
  };
  const Case cases[] = {
      // The free-space query fails: the system's text alone.
      {missing, 1, "No such file or directory"},
      // The query succeeds on a file, but no file can be created inside it.
      {regular, 1, "Could not create test file in " + regular.string() + ": Not a directory"},
      // 1 PiB is more than half of any disk here; 2^50 MiB does not even fit in 64 bits of bytes.
      {scratch.path, std::uint64_t{1} << 30, "The test file would use more than half of the available disk space"},
      {scratch.path, std::uint64_t{1} << 50, "The test file would use more than half of the available disk space"},
  };
  for (const auto& c : cases) {
    auto test = StorageTest::prepare(c.directory, c.mib);
    ASSERT_FALSE(test.has_value()) << c.directory;
    EXPECT_EQ(test.error(), c.message);
  }
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"regular"});
}

TEST(StoragePrepare, AReadOnlyDirectoryIsRefusedWithItsName) {
  testing::Scratch scratch("zirtavo-storage-");
  // Owned by root with mode 0755: the user nobody may enter it but not create in it.
  ASSERT_EQ(::chmod(scratch.path.c_str(), 0755), 0);
  const int status = as_nobody([&] {
    auto test = StorageTest::prepare(scratch.path, 1);
    if (test.has_value()) return 1;
    return test.error() == "Could not create test file in " + scratch.path.string() + ": Permission denied" ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(scratch.names().empty());
}

TEST(StoragePrepare, WithoutADirectoryTheFileGoesInTheWorkingDirectory) {
  testing::Scratch scratch("zirtavo-storage-");
  const pid_t child = fork();
  if (child == 0) {
    if (::chdir(scratch.path.c_str()) != 0) _exit(100);
    const int status = [&] {
      auto test = StorageTest::prepare(std::nullopt, 1);
      if (!test) return 1;
      if (test->file_path().parent_path() != fs::path(".")) return 2;
      if (testing::open_files_under("self", scratch.path).size() != 1) return 3;
      return 0;
    }();
    // The test file was dropped with the lambda's scope; _exit skips every other destructor.
    if (status == 0 && !testing::open_files_under("self", scratch.path).empty()) _exit(4);
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(scratch.names().empty());
}

TEST(StorageRun, PassesWriteAlternatingContentAndCountEveryBlock) {
  testing::Scratch scratch("zirtavo-storage-");
  WorkControl control;
  std::uint64_t passes = 0;
  Faults faults;
  faults.storage_before_read = [&](const fs::path& file, std::uint64_t pass) {
    EXPECT_EQ(pass, passes);
    EXPECT_EQ(fs::file_size(file), 2u * 1048576);
    const std::uint64_t mask = pass % 2 == 0 ? 0 : ~std::uint64_t{0};
    EXPECT_EQ(word_at(file, 0), 0u ^ mask);
    EXPECT_EQ(word_at(file, 8), k ^ mask);
    // Word j of block 1 continues the file's word count: index 131072 + j.
    EXPECT_EQ(word_at(file, 1048576 + 16), (131074 * k) ^ mask);
    if (++passes == 3) control.request_stop();
  };
  auto test = prepare(scratch.path, 2);
  ASSERT_TRUE(storage_with_faults(std::move(test), control, faults).has_value());
  EXPECT_EQ(passes, 3u);
  EXPECT_EQ(control.verified.load(), 2u * 2 * 1048576);
  EXPECT_TRUE(scratch.names().empty());
}

TEST(StorageRun, ReadPassComesFromTheDeviceNotTheCache) {
  // The page cache of a disk-backed file system can be dropped; /var/tmp is never in memory.
  testing::Scratch scratch("/var/tmp", "zirtavo-storage-");
  WorkControl control;
  std::vector<std::size_t> resident_pages;
  Faults faults;
  faults.storage_before_read = [&](const fs::path& file, std::uint64_t) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::size_t length = 4 * 1048576;
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    std::vector<unsigned char> pages(length / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    ASSERT_EQ(::mincore(map, length, pages.data()), 0);
    std::size_t resident = 0;
    for (unsigned char page : pages) resident += page & 1;
    resident_pages.push_back(resident);
    ::munmap(map, length);
    ::close(fd);
    control.request_stop();
  };
  ASSERT_TRUE(storage_with_faults(prepare(scratch.path, 4), control, faults).has_value());
  EXPECT_EQ(resident_pages, std::vector<std::size_t>{0});
}

TEST(StorageRun, ABlockChangedOnDiskIsLocated) {
  for (const std::uint64_t bad_block : {0u, 2u}) {
    testing::Scratch scratch("zirtavo-storage-");
    WorkControl control;
    Faults faults;
    faults.storage_before_read = [&](const fs::path& file, std::uint64_t) {
      const int fd = ::open(file.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const unsigned char junk = 0x5A;
      ASSERT_EQ(::pwrite(fd, &junk, 1, static_cast<off_t>(bad_block * 1048576 + 12345)), 1);
      ASSERT_EQ(::fsync(fd), 0);
      ::close(fd);
    };
    auto outcome = storage_with_faults(prepare(scratch.path, 3), control, faults);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "Storage test: storage mismatch in block " + std::to_string(bad_block));
    EXPECT_EQ(control.verified.load(), bad_block * 1048576);
    EXPECT_TRUE(scratch.names().empty());
  }
}

TEST(StorageRun, AFileCutShortIsAnError) {
  testing::Scratch scratch("zirtavo-storage-");
  WorkControl control;
  Faults faults;
  faults.storage_before_read = [&](const fs::path& file, std::uint64_t) {
    fs::resize_file(file, 1048576 + 100);
  };
  auto outcome = storage_with_faults(prepare(scratch.path, 2), control, faults);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Storage test: failed to fill whole buffer");
  EXPECT_EQ(control.verified.load(), 1048576u);
  EXPECT_TRUE(scratch.names().empty());
}

TEST(StorageRun, StopsLeaveNoFileBehind) {
  {
    // Already set: nothing written, nothing counted.
    testing::Scratch scratch("zirtavo-storage-");
    WorkControl control;
    control.request_stop();
    ASSERT_TRUE(storage(prepare(scratch.path, 1), control).has_value());
    EXPECT_EQ(control.verified.load(), 0u);
    EXPECT_TRUE(scratch.names().empty());
  }
  {
    // Set before the first read pass: the run ends successfully with nothing verified.
    testing::Scratch scratch("zirtavo-storage-");
    WorkControl control;
    Faults faults;
    faults.storage_before_read = [&](const fs::path&, std::uint64_t) { control.request_stop(); };
    ASSERT_TRUE(storage_with_faults(prepare(scratch.path, 2), control, faults).has_value());
    EXPECT_EQ(control.verified.load(), 0u);
    EXPECT_TRUE(scratch.names().empty());
  }
}

}  // namespace
}  // namespace zirtavo::workload
