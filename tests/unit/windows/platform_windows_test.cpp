// The Windows platform layer's own rules: name lengths in UTF-16 units, the console handler
// and its detaching, memory drives, and folder names outside Latin-1 through every file
// operation.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/directory.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/windows/console_event.hpp"
#include "platform/windows/text.hpp"
#include "support/temporary_folder.hpp"
#include "test_platform.hpp"

namespace zirtavo::platform {
namespace {

namespace fs = std::filesystem;

std::string repeated(const std::string& unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

TEST(NameFits, ComponentsCountUtf16UnitsAndPathsCountMaxPath) {
  const std::string too_long = windows::system_text(ERROR_FILENAME_EXCED_RANGE);
  const std::string latin = "\xC3\xA9";              // é: 2 bytes, 1 unit
  const std::string outside_latin1 = "\xE4\xB8\xAD";  // 中: 3 bytes, 1 unit
  const std::string outside_bmp = "\xF0\x9F\x98\x80";  // 😀: 4 bytes, 2 units (a surrogate pair)
  // "C:\base\" is 8 units: a name of 251 units makes a path of 259, the longest without the
  // extended-length prefix.
  const fs::path base = L"C:\\base";
  const fs::path extended = L"\\\\?\\C:\\base";
  const struct {
    const char* label;
    fs::path directory;
    std::string name;
    bool fits;
  } cases[] = {
      {"ASCII, 251 units", base, std::string(251, 'a'), true},
      {"ASCII, path of 260 units", base, std::string(252, 'a'), false},
      {"ASCII, 255 units with the prefix", extended, std::string(255, 'a'), true},
      {"ASCII, 256 units with the prefix", extended, std::string(256, 'a'), false},
      {"Latin-1, 255 units in 510 bytes", extended, repeated(latin, 255), true},
      {"Latin-1, 251 units on a short path", base, repeated(latin, 251), true},
      {"outside Latin-1, 255 units in 765 bytes", extended, repeated(outside_latin1, 255), true},
      {"outside Latin-1, 256 units", extended, repeated(outside_latin1, 256), false},
      {"outside the BMP, 127 pairs = 254 units", extended, repeated(outside_bmp, 127), true},
      {"outside the BMP, 128 pairs = 256 units", extended, repeated(outside_bmp, 128), false},
      {"outside the BMP, 127 pairs + 1 unit = 255", extended, repeated(outside_bmp, 127) + "a", true},
      {"outside the BMP on a short path, 125 pairs = 250 units", base, repeated(outside_bmp, 125), true},
      {"outside the BMP on a short path, 126 pairs = 252 units", base, repeated(outside_bmp, 126), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto fits = name_fits(c.directory, c.name);
    EXPECT_EQ(fits.has_value(), c.fits);
    if (!c.fits && !fits) {
      EXPECT_EQ(fits.error(), too_long);
    }
  }
}

TEST(NameFits, AnEmptyDirectoryIsTheWorkingDirectory) {
  EXPECT_TRUE(name_fits({}, std::string(200, 'a')).has_value());
  EXPECT_FALSE(name_fits({}, std::string(256, 'a')).has_value());
}

TEST(ConsoleEvent, CtrlCAndCtrlBreakSetTheFlagOtherEventsPassOn) {
  std::atomic<bool> flag{false};
  ASSERT_TRUE(install_interrupt_handler(flag).has_value());
  // Numbers that name no console event the handler knows.
  for (const DWORD event : {DWORD{3}, DWORD{4}, DWORD{7}}) {
    EXPECT_EQ(windows::on_console_event(event), FALSE) << event;
    EXPECT_FALSE(flag.load()) << event;
  }
  for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    flag = false;
    EXPECT_EQ(windows::on_console_event(event), TRUE) << event;
    EXPECT_TRUE(flag.load()) << event;
  }
  EXPECT_EQ(interrupted_exit_status(), 130);
  detach_interrupt_handler(flag);
  // Detached: Ctrl-C goes on to the default handler and the flag is left alone.
  flag = false;
  EXPECT_EQ(windows::on_console_event(CTRL_C_EVENT), FALSE);
  EXPECT_FALSE(flag.load());
}

// The console window closed, a log-off, a shutdown: the system ends the process when the
// handler returns, so the handler sets the flag and holds the end back until the run detaches
// its flag (its clean-up is done), or the allowance runs out.
TEST(ConsoleEvent, EventsThatEndTheProcessSetTheFlagAndWaitForTheCleanUp) {
  using namespace std::chrono_literals;
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    std::atomic<bool> flag{false};
    ASSERT_TRUE(install_interrupt_handler(flag).has_value());
    // Two events, the second while the first waits: both wait, neither changes anything else.
    std::atomic<int> returned{0};
    std::atomic<int> answered_true{0};
    const auto handle = [&] {
      if (windows::handle_console_event(event, 60s) == TRUE) answered_true.fetch_add(1);
      returned.fetch_add(1);
    };
    std::thread first(handle);
    while (!flag.load()) std::this_thread::yield();
    std::thread second(handle);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(flag.load());
    EXPECT_EQ(returned.load(), 0) << "the handler returned before the clean-up was done";
    const auto released = std::chrono::steady_clock::now();
    detach_interrupt_handler(flag);
    first.join();
    second.join();
    EXPECT_EQ(answered_true.load(), 2);
    // Released by the detaching, far sooner than the allowance.
    EXPECT_LT(std::chrono::steady_clock::now() - released, 10s);
    EXPECT_TRUE(flag.load());
  }
}

TEST(ConsoleEvent, AClosedWindowEndsTheWaitWhenTheAllowanceRunsOut) {
  using namespace std::chrono_literals;
  std::atomic<bool> flag{false};
  ASSERT_TRUE(install_interrupt_handler(flag).has_value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(windows::handle_console_event(CTRL_CLOSE_EVENT, 300ms), TRUE);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(flag.load());
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 30s);
  detach_interrupt_handler(flag);
  // Nothing installed: the event goes on to the default handler at once, flag untouched.
  flag = false;
  EXPECT_EQ(windows::handle_console_event(CTRL_CLOSE_EVENT, 60s), FALSE);
  EXPECT_FALSE(flag.load());
}

TEST(ConsoleEvent, DetachingAnotherFlagLeavesTheHandlerOnTheInstalledOne) {
  std::atomic<bool> installed{false};
  std::atomic<bool> other{false};
  ASSERT_TRUE(install_interrupt_handler(installed).has_value());
  detach_interrupt_handler(other);
  EXPECT_EQ(windows::on_console_event(CTRL_C_EVENT), TRUE);
  EXPECT_TRUE(installed.load());
  EXPECT_FALSE(other.load());
  detach_interrupt_handler(installed);
}

TEST(ConsoleEvent, NoHandlerWritesIntoAFlagOnceItIsDetached) {
  // Console events arrive on threads of their own while flags come and go: once detaching
  // returns, no event still running may store into the flag.
  // Events come one at a time with a pause between them, as a console sends them: detaching
  // waits for the running one to end, which it cannot do while events overlap for good.
  std::atomic<bool> stop{false};
  std::thread console([&stop] {
    while (!stop.load()) {
      windows::on_console_event(CTRL_C_EVENT);
      std::this_thread::yield();
    }
  });
  int late_writes = 0;
  int reached = 0;
  for (int round = 0; round < 300; ++round) {
    auto flag = std::make_unique<std::atomic<bool>>(false);
    ASSERT_TRUE(install_interrupt_handler(*flag).has_value());
    while (!flag->load()) std::this_thread::yield();
    ++reached;
    detach_interrupt_handler(*flag);
    flag->store(false);
    for (int spin = 0; spin < 50; ++spin) std::this_thread::yield();
    if (flag->load()) ++late_writes;
  }
  stop = true;
  console.join();
  EXPECT_EQ(reached, 300);
  EXPECT_EQ(late_writes, 0);
}

TEST(MemoryDrive, ARamdiskDriveIsInMemoryAndTheSystemDriveIsNot) {
  // The test prefix (scripts/windows-prefix.sh) maps R: to a folder with the drive type
  // "ramdisk"; C: is the prefix's ordinary system drive.
  ASSERT_EQ(GetDriveTypeW(L"R:\\"), static_cast<UINT>(DRIVE_RAMDISK));
  EXPECT_TRUE(on_memory_file_system(L"R:\\"));
  const fs::path inside = testing::make_temporary_folder(L"R:\\", "zirtavo-ram-");
  EXPECT_TRUE(on_memory_file_system(inside));
  EXPECT_FALSE(on_memory_file_system(L"C:\\"));
  EXPECT_FALSE(on_memory_file_system(L"C:\\windows"));
  EXPECT_FALSE(on_memory_file_system(temporary_directory()));
  fs::remove_all(inside);
  // The temporary files meant for a disk leave the memory drive for the one on disk.
  EXPECT_EQ(disk_temporary_directory(L"R:\\", L"C:\\windows\\temp"), fs::path(L"C:\\windows\\temp"));
  EXPECT_EQ(disk_temporary_directory(L"C:\\users", L"C:\\windows\\temp"), fs::path(L"C:\\users"));
}

// A folder named with letters outside Latin-1 (Polish, Japanese, Greek) and a character
// outside the BMP, which no single-byte code page can hold.
class WideNames : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = testing::make_temporary_folder(testing::test_platform::scratch_base(), "zirtavo-wide-");
    folder_ = base_ / fs::path(folder_name_);
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override { fs::remove_all(base_); }

  const std::u8string folder_name_ = u8"Żółw-日本-Ωμέγα-😀";
  fs::path base_;
  fs::path folder_;
};

std::string as_text(const std::u8string& text) { return std::string(text.begin(), text.end()); }

TEST_F(WideNames, ListedCanonicalAndPersistedUnderTheirOwnNames) {
  const std::string utf8_name = as_text(folder_name_);
  // Listed from the parent: the name comes back as UTF-8.
  auto parent = Directory::open(windows::utf8(base_.native()));
  ASSERT_TRUE(parent) << parent.error();
  std::set<std::string> names;
  while (auto item = parent->next()) {
    ASSERT_TRUE(*item) << item->error();
    names.insert((*item)->name);
    if ((*item)->name == utf8_name) {
      EXPECT_EQ((*item)->kind, ItemKind::directory);
    }
  }
  EXPECT_EQ(names, std::set<std::string>{utf8_name});

  // Canonical: the extended-length form that ends in the same name.
  auto canonical = canonical_path(folder_);
  ASSERT_TRUE(canonical) << canonical.error();
  EXPECT_TRUE(canonical->starts_with("\\\\?\\")) << *canonical;
  EXPECT_TRUE(canonical->ends_with("\\" + utf8_name)) << *canonical;
  // Opened by its canonical path and by the path joined from its parent's canonical path.
  auto by_canonical = Directory::open(*canonical);
  ASSERT_TRUE(by_canonical) << by_canonical.error();
  auto base_canonical = canonical_path(base_);
  ASSERT_TRUE(base_canonical) << base_canonical.error();
  EXPECT_EQ(join_path_text(*base_canonical, utf8_name), *canonical);
  auto child = parent->open_child(utf8_name);
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(child->has_value());

  // A temporary file made in the folder, written, read back and persisted under a name of
  // the same alphabets.
  const std::string content = "zirtavo";
  auto file = TemporaryFile::create(folder_, "ść-", 8);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->path().parent_path(), folder_);
  EXPECT_TRUE(fs::exists(file->path()));
  ASSERT_TRUE(file->write_at(0, std::as_bytes(std::span(content))).has_value());
  std::string back(content.size(), '\0');
  auto read = file->read_at(0, std::as_writable_bytes(std::span(back)));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(back, content);
  ASSERT_TRUE(name_fits(folder_, as_text(u8"rapport-日本-😀.json")).has_value());
  const fs::path destination = folder_ / fs::path(u8"rapport-日本-😀.json");
  ASSERT_TRUE(file->persist(destination).has_value());
  std::ifstream persisted(destination, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(persisted)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, content);

  // The folder now holds the persisted file alone: the temporary name is gone.
  auto listing = Directory::open(*canonical);
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::string> inside;
  while (auto item = listing->next()) {
    ASSERT_TRUE(*item) << item->error();
    inside.push_back((*item)->name);
    EXPECT_EQ((*item)->length, content.size());
  }
  EXPECT_EQ(inside, std::vector<std::string>{as_text(u8"rapport-日本-😀.json")});
}

TEST_F(WideNames, PersistNeverReplacesAndDroppingDeletes) {
  const fs::path taken = folder_ / fs::path(u8"déjà-存在.csv");
  std::ofstream(taken, std::ios::binary) << "old";
  fs::path attempted;
  {
    auto file = TemporaryFile::create(folder_, "tmp-", 8, &attempted);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(attempted, file->path());
    EXPECT_FALSE(file->persist(taken).has_value());
  }
  EXPECT_FALSE(fs::exists(attempted));
  std::ifstream kept(taken, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "old");
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A save refused because the name is taken puts the file's delete mark back at once, not only
// when the value is dropped: a process that ends right after the refusal, without running a
// single destructor, still leaves no temporary file behind.
TEST(TemporaryFileDeathTest, ARefusedSaveMarksTheFileForDeletionAgainAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fixed name: the child process runs this test's body again up to the statement below, and
  // must find the same folder.
  const fs::path folder = fs::temp_directory_path() / "zirtavo-refused-save";
  fs::remove_all(folder);
  ASSERT_TRUE(fs::create_directory(folder));
  const fs::path taken = folder / "report.json";
  std::ofstream(taken, std::ios::binary) << "old";
  EXPECT_EXIT(
      {
        auto file = TemporaryFile::create(folder, "tmp-", 8);
        if (!file) std::_Exit(3);
        const std::string content = "new";
        if (!file->write_at(0, std::as_bytes(std::span(content)))) std::_Exit(4);
        if (file->persist(taken)) std::_Exit(5);
        // Ended as if by a crash: the system closes the file's handle, and only its delete
        // mark can remove it.
        TerminateProcess(GetCurrentProcess(), 7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"report.json"});
  {
    std::ifstream kept(taken, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "old");
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace zirtavo::platform
