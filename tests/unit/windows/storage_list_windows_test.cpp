// Listings on Windows: folders reached through the handle of the folder that holds them, in trees
// deeper than the walk keeps folders open.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/text.hpp"
#include "storage/listing.hpp"
#include "support/temporary_folder.hpp"
#include "test_platform.hpp"

namespace zirtavo::storage {
namespace {

namespace fs = std::filesystem;
namespace windows = platform::windows;

// How many handles this process holds. Wine's count of them reads 0, but Wine gives a new handle
// the lowest free slot, so there the slot of a handle made for the purpose stands for the count.
// (The system's list of every open handle would do too, but listing it while other programs start
// and end brings Wine's server down.)
long handles_held() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<long>(count);
  HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (probe == nullptr) return -1;
  const auto slot = static_cast<long>(reinterpret_cast<std::uintptr_t>(probe) / 4);
  CloseHandle(probe);
  return slot;
}

// The highest number of handles held while `work` runs, sampled every few milliseconds.
template <class Work>
long most_handles_while(Work work) {
  std::atomic<bool> done{false};
  std::atomic<long> most{0};
  std::thread sampler([&] {
    while (!done.load()) {
      const long held = handles_held();
      if (held > most.load()) most.store(held);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  work();
  done.store(true);
  sampler.join();
  return most.load();
}

void make_folder(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) throw std::runtime_error("cannot make " + windows::utf8(path));
}

void make_file(const std::wstring& path, std::string_view content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make " + windows::utf8(path));
  DWORD written = 0;
  const bool whole = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                     written == content.size();
  CloseHandle(file);
  if (!whole) throw std::runtime_error("cannot write " + windows::utf8(path));
}

// A scratch folder for a chain of levels, removed from the bottom up afterwards.
class DeepTree : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = testing::make_temporary_folder(testing::test_platform::scratch_base(), "zirtavo-deep-");
  }
  void TearDown() override {
    // Each level's own items, then the level itself, the deepest first.
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
      for (const auto& file : level->files) DeleteFileW(file.c_str());
      for (const auto& folder : level->folders) RemoveDirectoryW(folder.c_str());
      RemoveDirectoryW(level->folder.c_str());
    }
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Makes the folder `name` inside the deepest level so far (or the scratch folder), with the given
  // files and empty folders in it.
  void add_level(const std::wstring& name, const std::vector<std::wstring>& files,
                 const std::vector<std::wstring>& folders) {
    Level level;
    level.folder = (levels_.empty() ? testing::test_platform::long_path_form(base_).native() : levels_.back().folder) +
                   L"\\" + name;
    make_folder(level.folder);
    levels_.push_back(level);
    Level& made = levels_.back();
    for (const auto& file : files) {
      made.files.push_back(made.folder + L"\\" + file);
      make_file(made.files.back(), "0123456789");
    }
    for (const auto& folder : folders) {
      made.folders.push_back(made.folder + L"\\" + folder);
      make_folder(made.folders.back());
    }
  }

  fs::path base_;

 private:
  struct Level {
    std::wstring folder;
    std::vector<std::wstring> files;    // of 10 bytes each
    std::vector<std::wstring> folders;  // empty
  };
  std::vector<Level> levels_;
};

TEST_F(DeepTree, AChainDeeperThanTheOpenFoldersIsSizedWithItsHandlesBounded) {
  // Each level holds a 10-byte file, the folder of the next level and an empty folder named after
  // the level, which the walk may list before the next level and then find still pending on its way
  // back up. The walk keeps at most 256 folders open: the levels below them are reached from the
  // open ones, the levels above are reopened on the way back up.
  constexpr int levels = 320;
  constexpr long kept_folders = 256;
  for (int depth = 0; depth < levels; ++depth) add_level(L"d", {L"f"}, {L"a" + std::to_wstring(depth)});

  const long before = handles_held();
  ASSERT_GT(before, 0) << "no handle could be made";
  tl::expected<Listing, ListError> listing = tl::unexpected(ListError{});
  const long most = most_handles_while([&] {
    const std::atomic<bool> cancel{false};
    listing = list(base_, cancel);
  });

  ASSERT_TRUE(listing) << listing.error().message;
  const std::vector<Entry> expected = {Entry{"d", listing->directory + "\\d", EntryKind::directory, 10u * levels}};
  EXPECT_EQ(listing->entries, expected);
  EXPECT_EQ(listing->total_bytes, 10u * levels);
  EXPECT_EQ(listing->skipped, 0u);
  // The folders of the chain were held open down to the limit (a handle each, besides the listed
  // folder and the one being opened), never one per level.
  EXPECT_GE(most - before, kept_folders - 16);
  EXPECT_LE(most - before, kept_folders + 16);
}

}  // namespace
}  // namespace zirtavo::storage
