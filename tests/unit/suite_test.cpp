/*
 * Checks where a suite of tests can come from, a JSON profile read from disk or the short plan
 * built for the host, and which temporary directory is picked for test files on disk. The profile
 * tests write real files into a fresh folder and pass their paths to read_profile, which gives
 * back either the tests in file order or an error text. Those texts are compared word for word or
 * by their start, so a change of wording there shows up here. The plan and directory tests need no
 * profile and call their functions directly.
 */
#include "driver/suite.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/storage_tree.hpp"
#include "test_platform.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;

class ProfileTest : public ::testing::Test {
 protected:

  // The stream is a temporary, so the file is flushed and closed before the path is returned and
  // the reader sees all of it. Binary mode stops Windows from turning a newline into two bytes,
  // which keeps the sizes exact.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // A fresh folder for the test, removed with everything in it afterwards.
  testing::TempTree tree_;
  // Initialised from tree_, so it must stay declared after it: members are built in order of
  // declaration.
  const fs::path dir_{tree_.root()};
};

// Builds a profile of `count` identical one-second tests; a count of 0 gives "[]".
std::string tests_array(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += R"({"kind":"cpu","seconds":1})";
  }
  return text + "]";
}

TEST_F(ProfileTest, ReadsTheTestsInOrder) {
  const auto path = write("p.json", R"([
  {"kind": "memory", "seconds": 120, "mib": 2048},
  {"kind": "cpu", "seconds": 300, "threads": 8, "max_temp_c": 85}
])");
  auto tests = read_profile(path);
  ASSERT_TRUE(tests.has_value()) << tests.error();
  ASSERT_EQ(tests->size(), 2u);
  // The values are positional: threads is third, mib fourth and max_temp_c last; a field left out
  // of the JSON is expected as nullopt, not as a default.
  EXPECT_EQ((*tests)[0], (zirtavo::Test{Kind::memory, 120, std::nullopt, 2048, std::nullopt, std::nullopt}));
  EXPECT_EQ((*tests)[1], (zirtavo::Test{Kind::cpu, 300, 8, std::nullopt, std::nullopt, 85.0f}));
}

TEST_F(ProfileTest, SizeLimitIsOneMebibyteExactly) {
  std::string body = tests_array(1);
  // The one-test array takes 28 bytes, so 1048548 spaces fill it up to 1048576. Trailing spaces
  // are valid JSON, so the content stays good.
  const std::string exact = body + std::string(1048576 - body.size(), ' ');
  ASSERT_EQ(exact.size(), 1048576u);
  auto accepted = read_profile(write("exact.json", exact));
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(accepted->size(), 1u);
  // One more space changes nothing but the size, so the refusal can only come from the limit.
  auto refused = read_profile(write("over.json", exact + " "));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "A test profile must be a regular file of at most 1 MiB");
}

TEST_F(ProfileTest, Failures) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // exact, or the start when it ends with "..."
  };
  const Case cases[] = {
      {"empty.json", "[]", "A suite must contain between 1 and 256 tests"},
      {"many.json", tests_array(257), "A suite must contain between 1 and 256 tests"},
      {"unknown.json", R"([{"kind":"cpu","seconds":1,"speed":2}])", "unknown field `speed`, expected one of ..."},
      {"bom.json", "\xEF\xBB\xBF" + tests_array(1), "syntax error..."},
      {"object.json", R"({"kind":"cpu","seconds":1})", "invalid type: map, expected a sequence at line 1 column 26"},
      {"cpu-ram.json", R"([{"kind":"cpu-ram","seconds":1}])", "unknown variant `cpu-ram`..."},
      {"text.json", "not json", "syntax error..."},
  };
  for (const auto& c : cases) {
    auto tests = read_profile(write(c.name, c.text));
    ASSERT_FALSE(tests.has_value()) << c.name;
    if (c.message.ends_with("...")) {
      // Drops the three dots, then rfind from position 0 matches at the very start only. The rest
      // of the message is left open, but it must still give a position in the text.
      const std::string start = c.message.substr(0, c.message.size() - 3);
      EXPECT_EQ(tests.error().rfind(start, 0), 0u) << c.name << ": " << tests.error();
      EXPECT_NE(tests.error().find(" at line "), std::string::npos) << c.name << ": " << tests.error();
    } else {
      EXPECT_EQ(tests.error(), c.message) << c.name;
    }
  }
}

// The upper bound is inclusive: 256 passes here, and 257 is refused in Failures.
TEST_F(ProfileTest, TwoHundredFiftySixTestsAreAccepted) {
  auto tests = read_profile(write("full.json", tests_array(256)));
  ASSERT_TRUE(tests.has_value()) << tests.error();
  EXPECT_EQ(tests->size(), 256u);
}

TEST_F(ProfileTest, PathsThatAreNotProfiles) {
  auto directory = read_profile(dir_);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "A test profile must be a regular file of at most 1 MiB");
  const fs::path missing = dir_ / "missing.json";
  auto absent = read_profile(missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error(), missing.string() + ": " + testing::test_platform::error_text(std::errc::no_such_file_or_directory));
}

TEST(CheckPlan, ThreeTestsOrFourWithAnAdapter) {
  Host host;
  auto plan = check_plan(host);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0], (zirtavo::Test{Kind::cpu, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(plan[1], (zirtavo::Test{Kind::memory, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // Compared field by field because the directory depends on the machine; it only has to be set
  // and absolute.
  EXPECT_EQ(plan[2].kind, Kind::storage);
  EXPECT_EQ(plan[2].seconds, 5u);
  EXPECT_EQ(plan[2].mib, 32u);
  ASSERT_TRUE(plan[2].directory.has_value());
  EXPECT_TRUE(plan[2].directory->is_absolute());
  EXPECT_FALSE(plan[2].threads.has_value());

  // The adapter's test is expected last, after the three others, with 32 MiB.
  host.graphics_adapters.push_back("Example Graphics Adapter");
  plan = check_plan(host);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[3], (zirtavo::Test{Kind::vram, 5, std::nullopt, 32, std::nullopt, std::nullopt}));
}


TEST(DiskTemporaryDirectory, ChoosesTheDirectoryOnDisk) {
  const fs::path memory = testing::test_platform::memory_folder();
  const fs::path disk = testing::test_platform::disk_folder();
  const struct {
    fs::path temporary, on_disk, chosen;
  } cases[] = {
      {memory, disk, disk},
      {disk, memory, disk},
      // Nothing better than memory: the temporary directory stays.
      {memory, memory, memory},
      {memory, "/nonexistent/zirtavo", memory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::disk_temporary_directory(c.temporary, c.on_disk), c.chosen) << c.temporary << " " << c.on_disk;
  }
}

}  // namespace
}  // namespace zirtavo
