/*
 * Supplies the tests of a run, from a user's JSON profile or from a fixed plan. read_profile
 * checks the file, reads a bounded amount of it and hands the text to parse_profile, which can
 * also be called directly. An error at any step returns that error and no partial list.
 */
#include "driver/suite.hpp"
#include "core/path_text.hpp"

#include <string>

#include "core/json_reader.hpp"
#include "platform/read_only_file.hpp"
#include "platform/files.hpp"

namespace zirtavo {

Result<std::vector<Test>> read_profile(const std::filesystem::path& path) {
  const std::string typed = utf8_text(path);
  // A path that is not a regular file, or is already too large, is refused before it is opened.
  auto before = platform::file_facts(path);
  if (!before) return fail(typed + ": " + before.error());
  if (!before->regular || before->size > profile_size_limit) {
    return fail("A test profile must be a regular file of at most 1 MiB");
  }
  std::optional<std::string> text;
  {
    auto file = platform::ReadOnlyFile::open(path);
    if (!file) return fail(typed + ": " + file.error());
    // The path may name something else by the time it is opened, so the type is checked again on
    // the opened file.
    auto opened = file->facts();
    if (!opened) return fail(opened.error());
    if (!opened->regular) return fail("A test profile must be a regular file");
    // One byte more than the limit tells a file that grew since it was measured.
    auto bytes = file->read_at_most(profile_size_limit + 1);
    if (!bytes) return fail(bytes.error());
    if (bytes->size() > profile_size_limit) return fail("A test profile cannot exceed 1 MiB");
    text = std::move(*bytes);
  }  // the file is closed before its text is parsed
  return parse_profile(*text);
}

Result<std::vector<Test>> parse_profile(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return fail(root.error());
  if (root->type != json::Node::Type::array) {
    return fail(json::at("invalid type: " + json::describe(*root) + ", expected a sequence", root->end));
  }
  std::vector<Test> tests;
  tests.reserve(root->items().size());
  for (const json::Node& item : root->items()) {
    // One unreadable test rejects the whole profile.
    auto test = read_test(item);
    if (!test) return fail(test.error());
    tests.push_back(std::move(*test));
  }
  // Counted after every item is read, so in a list of 300 an invalid test is reported before the
  // excess.
  if (tests.empty() || tests.size() > 256) return fail("A suite must contain between 1 and 256 tests");
  return tests;
}

std::vector<Test> check_plan(const Host& host) {
  std::vector<Test> plan;
  plan.push_back(Test{Kind::cpu, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  plan.push_back(Test{Kind::memory, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  // The storage test must reach a disk: a temporary directory held in memory would only test RAM.
  plan.push_back(Test{Kind::storage, 5, std::nullopt, 32, platform::disk_temporary_directory(), std::nullopt});
  if (!host.graphics_adapters.empty()) {
    plan.push_back(Test{Kind::vram, 5, std::nullopt, 32, std::nullopt, std::nullopt});
  }
  return plan;
}

}  // namespace zirtavo
