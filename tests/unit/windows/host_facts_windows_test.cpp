// The Windows volume list on the machine that runs the test (Wine here, whose prefix has the
// fixed drive C:), with a size query that the test controls.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host_facts.hpp"
#include "platform/windows/text.hpp"

namespace zirtavo::platform {
namespace {

// The roots of the fixed drives ("C:\"), which the volume list measures.
std::vector<std::string> fixed_drives() {
  std::wstring roots(512, L'\0');
  const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
  roots.resize(length);
  std::vector<std::string> fixed;
  for (std::size_t start = 0; start < roots.size();) {
    const std::size_t end = roots.find(L'\0', start);
    const std::wstring root = roots.substr(start, end - start);
    start = end == std::wstring::npos ? roots.size() : end + 1;
    if (!root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_FIXED) fixed.push_back(windows::utf8(root));
  }
  return fixed;
}

// A drive whose size query never answers (a volume whose device no longer responds) costs the
// list that drive, not the whole list: the others are measured meanwhile, and the list comes back
// once the deadline has passed.
TEST(HostFactsWindows, DrivesThatDoNotAnswerInTimeAreLeftOut) {
  using namespace std::chrono_literals;
  const std::vector<std::string> drives = fixed_drives();
  ASSERT_FALSE(drives.empty()) << "no fixed drive to measure";
  const std::set<std::string> none;
  const std::set<std::string> first{drives.front()};
  const std::set<std::string> all(drives.begin(), drives.end());
  for (const auto& hanging : {none, first, all}) {
    SCOPED_TRACE(std::to_string(hanging.size()) + " of " + std::to_string(drives.size()) + " drives hanging");
    // Shared with the query threads, which outlive the call: the hanging ones are let go at the
    // end of the case. A list that waited for them would get their answer after 20 s.
    struct Gate {
      std::mutex mutex;
      std::condition_variable opened;
      bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const SpaceQuery query = [gate, hanging](const std::filesystem::path& path) -> Result<Space> {
      if (hanging.count(windows::utf8(path.native())) != 0) {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait_for(lock, 20s, [&] { return gate->open; });
      }
      return Space{100, 10};
    };
    const auto began = std::chrono::steady_clock::now();
    const auto disks = open_host_facts("/", query, 300ms)->disks();
    const auto took = std::chrono::steady_clock::now() - began;
    {
      const std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();

    ASSERT_TRUE(disks.has_value()) << disks.error();
    std::vector<std::string> listed;
    for (const auto& disk : *disks) {
      listed.push_back(disk.mount_point);
      EXPECT_EQ(disk.total_bytes, 100u) << disk.mount_point;
      EXPECT_EQ(disk.available_bytes, 10u) << disk.mount_point;
    }
    std::vector<std::string> expected;
    for (const auto& drive : drives) {
      if (hanging.count(drive) == 0) expected.push_back(drive);
    }
    EXPECT_EQ(listed, expected);
    if (!hanging.empty()) {
      EXPECT_GE(took, 300ms);
    }
    // Loose: the hanging drives share one deadline instead of adding theirs up.
    EXPECT_LT(took, 5s);
  }
}

}  // namespace
}  // namespace zirtavo::platform
