/*
 * These tests drive an output path through its stages: reserving it, writing the text, and saving
 * it under its final name. A reservation holds a temporary file beside the target, so a run can be
 * refused early, and a reservation that is dropped unsaved leaves nothing behind. The fixture
 * gives each file test its own folder, and checking the folder's full listing after a step shows
 * leftovers as well as results. The remaining tests cover path comparison, JSON printing to a
 * stream and the clock reading used for reports.
 */
#include "report/output_file.hpp"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <chrono>

#include <gtest/gtest.h>

#include "support/storage_tree.hpp"
#include "support/file_text.hpp"
#include "test_platform.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;
using testing::test_platform::error_text;

// A path as failures quote it: in double quotes, with its backslashes doubled.
std::string quoted(const fs::path& path) {
  // For example, a\b becomes "a\\b" with its quotes; a path without backslashes only gains the
  // quotes.
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

class OutputFileTest : public ::testing::Test {
 protected:

  // A directory iterator gives entries in no set order, so the names are sorted to let tests
  // compare them with a literal list.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // A fresh folder for the test, removed with everything in it afterwards.
  testing::TempTree tree_;
  // Members are initialised in the order they are declared, so this must stay below tree_, whose
  // root it reads.
  const fs::path dir_{tree_.root()};
};

TEST(OutputPaths, ComparedComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Repeated separators, a backslash, an inner "." and a trailing slash make no difference. A
  // leading "./" does count, ".." is not resolved against the folder before it, and letter case
  // matters.
  const Case cases[] = {
      {"out/r.json", "out//r.json", true},
      {"out/r.json", "out\\r.json", true},
      {"out/r.json", "out/./r.json", true},
      {"out/r.json/", "out/r.json", true},
      {"./r.json", "./r.json", true},
      {"./r.json", "r.json", false},
      {"/r.json", "r.json", false},
      {"out/../r.json", "r.json", false},
      {"r.json", "r.csv", false},
      {"R.json", "r.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_output_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(OutputFileTest, NoPathReservesNothing) {
  // The result has two layers: the outer one tells success from failure, the inner one whether
  // there is a reservation at all. No path is a success with an empty inner layer.
  auto reservation = open_output(std::nullopt);
  ASSERT_TRUE(reservation.has_value());
  EXPECT_FALSE(reservation->has_value());
}

TEST_F(OutputFileTest, AnythingAtThePathIsRefusedAndLeftAlone) {
  std::ofstream(dir_ / "taken.json") << "keep me";
  fs::create_directory(dir_ / "folder");
  // A file and a folder must be refused alike, with the same message.
  for (const char* name : {"taken.json", "folder"}) {
    const fs::path path = dir_ / name;
    auto reservation = open_output(path);
    ASSERT_FALSE(reservation.has_value()) << name;
    EXPECT_EQ(reservation.error(), "Output already exists: " + path.string());
  }
  EXPECT_EQ(testing::file_text(dir_ / "taken.json"), "keep me");
  EXPECT_EQ(names(), (std::vector<std::string>{"folder", "taken.json"}));
}

TEST_F(OutputFileTest, ALinkThatLeadsNowhereStillTakesTheName) {
  // A check that follows links would find nothing here, yet the name is in use, so the refusal has
  // to look at the link itself.
  const fs::path path = dir_ / "dangling";
  if (!testing::test_platform::make_symlink(dir_ / "nowhere", path)) {
    GTEST_SKIP() << "this system cannot make symbolic links (Wine reports success and makes none)";
  }
  auto reservation = open_output(path);
  ASSERT_FALSE(reservation.has_value());
  EXPECT_EQ(reservation.error(), "Output already exists: " + path.string());
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling"}));
}

TEST_F(OutputFileTest, MissingDirectoryNamesTheTemporaryPath) {
  const fs::path path = dir_ / "missing" / "r.json";
  auto reservation = open_output(path);
  ASSERT_FALSE(reservation.has_value());
  // The temporary path: the missing folder, then ".tmp" and six random letters and digits.
  std::string start = quoted(dir_ / "missing" / ".tmp");
  // quoted() closes the quote straight after ".tmp", but the random characters come before it in
  // the real message. The closing quote is dropped here and matched by the expression below
  // instead.
  start.pop_back();
  start = testing::test_platform::missing_folder_text() + " at path " + start;
  const std::string& error = reservation.error();
  // This has to be an ASSERT: substr throws when its start lies past the end, which a shorter
  // message would cause below.
  ASSERT_TRUE(error.starts_with(start)) << error;
  EXPECT_TRUE(std::regex_match(error.substr(start.size()), std::regex("[A-Za-z0-9]{6}\""))) << error;
}

// While it is written, the temporary file has no name in a folder that takes files without one;
// elsewhere (Windows, where it is marked for deletion, and Linux file systems that refuse them)
// the folder shows its temporary name.
std::size_t names_while_written(const fs::path& folder) {
  return testing::test_platform::unnamed_files_accepted(folder) ? 0 : 1;
}

TEST_F(OutputFileTest, WrittenAndSavedWithoutLeftovers) {
  const fs::path path = dir_ / "r.json";
  auto reservation = open_output(path);
  ASSERT_TRUE(reservation.has_value()) << reservation.error();
  ASSERT_TRUE(reservation->has_value());
  const fs::path temporary = (*reservation)->file.path();
  EXPECT_EQ(temporary.parent_path(), dir_);
  EXPECT_TRUE(std::regex_match(temporary.filename().string(), std::regex("\\.tmp[A-Za-z0-9]{6}")));
  ASSERT_TRUE(write_output(**reservation, "{\n  \"a\": 1\n}").has_value());
  EXPECT_EQ(names().size(), names_while_written(dir_));
  ASSERT_TRUE(persist(std::move(**reservation)).has_value());
  // The moved-from reservation still sits in the optional. Resetting it runs its destructor before
  // the folder is listed, so the checks below also show that this does not remove the saved file.
  reservation->reset();
  EXPECT_EQ(testing::file_text(path), "{\n  \"a\": 1\n}");
  EXPECT_EQ(names(), (std::vector<std::string>{"r.json"}));
}

TEST_F(OutputFileTest, DroppedReservationDeletesItsTemporaryFile) {
  {
    auto reservation = open_output(dir_ / "r.csv");
    ASSERT_TRUE(reservation.has_value());
    ASSERT_TRUE(write_output(**reservation, "partial").has_value());
    EXPECT_EQ(names().size(), names_while_written(dir_));
  }
  // The inner scope ended without a call to persist, so destroying the reservation alone had to
  // clear the folder.
  EXPECT_TRUE(names().empty());
}

TEST_F(OutputFileTest, FileThatAppearedMeanwhileIsNeverReplaced) {
  const fs::path path = dir_ / "r.json";
  auto reservation = open_output(path);
  ASSERT_TRUE(reservation.has_value());
  ASSERT_TRUE(write_output(**reservation, "report").has_value());
  // The name was free when it was reserved and is taken only now, so open_output could not have
  // noticed; the save itself must refuse to overwrite.
  std::ofstream(path) << "someone else's";
  auto saved = persist(std::move(**reservation));
  reservation->reset();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Could not save " + path.string() + ": " + error_text(std::errc::file_exists));
  EXPECT_EQ(testing::file_text(path), "someone else's");
  EXPECT_EQ(names(), (std::vector<std::string>{"r.json"}));
}

TEST_F(OutputFileTest, BareFileNameUsesTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is remembered here and put back
  // below.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  auto reservation = open_output(fs::path("bare.json"));
  ASSERT_TRUE(reservation.has_value()) << reservation.error();
  EXPECT_EQ((*reservation)->file.path().parent_path(), fs::path("."));
  EXPECT_EQ(names().size(), names_while_written(dir_));
  ASSERT_TRUE(write_output(**reservation, "{}").has_value());
  // The target is a relative path, so the save must happen while dir_ is still the current
  // directory. The result is asserted only after the directory is restored, because a failed
  // ASSERT leaves the test at once.
  const auto saved = persist(std::move(**reservation));
  fs::current_path(before);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(names(), (std::vector<std::string>{"bare.json"}));
  EXPECT_EQ(testing::file_text(dir_ / "bare.json"), "{}");
}

TEST_F(OutputFileTest, NamesThatCouldNeverBeSavedAreRefusedAtReservation) {
  // Found before any test runs, not after it, and nothing is left behind.
  auto empty = open_output(fs::path(""));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "An output path cannot be empty");

  // The folder's path in the form where only the name's own length counts.
  const fs::path folder = testing::test_platform::long_path_form(dir_);
  // One character over the 255 that a single name may have. The temporary name is short and would
  // fit, so the final name has to be checked separately.
  const fs::path too_long = folder / std::string(256, 'r');
  auto reserved = open_output(too_long);
  ASSERT_FALSE(reserved.has_value());
  EXPECT_EQ(reserved.error(), error_text(std::errc::filename_too_long) + " at path " + quoted(too_long));

  // The longest name allowed must pass the same check and also survive the save, which pins the
  // limit from both sides.
  const fs::path longest = folder / std::string(255, 'r');
  reserved = open_output(longest);
  ASSERT_TRUE(reserved.has_value()) << reserved.error();
  ASSERT_TRUE(write_output(**reserved, "{}").has_value());
  ASSERT_TRUE(persist(std::move(**reserved)).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{std::string(255, 'r')}));
}

TEST(PrintJson, IndentedWithOneLineFeed) {
  std::ostringstream out;
  json::Record record = json::Record::object({{"a", json::Record::array()}});
  ASSERT_TRUE(print_json(out, record).has_value());
  // An empty array stays on its own key's line as [], and exactly one line feed follows the
  // closing brace.
  EXPECT_EQ(out.str(), "{\n  \"a\": []\n}\n");
}

TEST(PrintJson, WriterFailureGivesItsText) {
  std::ostringstream out;
  // With badbit set, every write to the stream fails, without needing a full disk or a closed
  // pipe.
  out.setstate(std::ios::badbit);
  auto printed = print_json(out, json::Record::object());
  ASSERT_FALSE(printed.has_value());
  // A stream in memory sets no system error: the writer's own text.
  EXPECT_EQ(printed.error(), "failed to write whole buffer");
}

TEST(UnixTime, IsAfterThisCodeWasWritten) {
  auto now = unix_time();
  ASSERT_TRUE(now.has_value());
  EXPECT_GT(*now, 1765000000u);
}

TEST(UnixTime, LiesBetweenTwoReadingsOfTheSystemClock) {
  const auto seconds = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  // The readings before and after bracket the call. Whole seconds are compared, so all three are
  // often equal and the bounds must include equality. A result in milliseconds would exceed the
  // upper one.
  const std::uint64_t before = seconds();
  auto now = unix_time();
  const std::uint64_t after = seconds();
  ASSERT_TRUE(now.has_value());
  EXPECT_GE(*now, before);
  EXPECT_LE(*now, after);
}

}  // namespace
}  // namespace zirtavo
