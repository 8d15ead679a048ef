#include <sched.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "platform/host_facts.hpp"
#include "support/system_fakes.hpp"
#include "support/fixture_tree.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {
namespace {

std::string uname_machine() {
  struct utsname names {};
  EXPECT_EQ(uname(&names), 0);
  return names.machine;
}

TEST(HostFacts, NamesTheSystemOfEachMachine) {
  struct Case {
    std::string machine;
    std::string os;
    std::string host;
    std::string architecture;
    std::uint64_t cores;
  };
  const Case cases[] = {
      {"intel-desktop", "Ubuntu 22.04.4 LTS, Linux 6.5.0-27-generic", "atelier", "x86_64", 2},
      // os-release only under /usr/lib; six cores with the ids 0, 1, 2, 4, 5 and 6.
      {"amd-desktop", "Arch Linux, Linux 6.8.7-arch1-1", "ryzen", "x86_64", 6},
      // No kernel/arch file: the running kernel's own answer.
      {"small-vm", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-21-cloud-amd64", "vm", uname_machine(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    const auto facts = platform::open_host_facts(fixture(c.machine));
    EXPECT_EQ(facts->os_version().value_or("failed"), c.os);
    EXPECT_EQ(facts->host_name().value_or("failed"), c.host);
    EXPECT_EQ(facts->machine_architecture(), c.architecture);
    EXPECT_EQ(facts->physical_cores().value_or(0), c.cores);
  }
}

TEST(HostFacts, OsVersionUsesWhatIsThere) {
  struct Case {
    std::string name;
    std::string os_release;  // empty: no file
    std::string kernel;      // empty: no file
    std::string expected;    // empty: a failure
  };
  const Case cases[] = {
      {"both", "PRETTY_NAME=\"openSUSE Tumbleweed\"\n", "6.8.1-1-default\n", "openSUSE Tumbleweed, Linux 6.8.1-1-default"},
      {"no pretty name", "NAME='Gentoo'\nVERSION=\"2.15\"\n", "6.6.21-gentoo\n", "Gentoo 2.15, Linux 6.6.21-gentoo"},
      {"escapes", "PRETTY_NAME=\"Mon \\\"OS\\\" \\\\ 1\"\n# comment\n", "", "Mon \"OS\" \\ 1"},
      {"unquoted", "PRETTY_NAME=Alpine\n", "", "Alpine"},
      {"kernel only", "", "6.1.0-21-amd64\n", "Linux 6.1.0-21-amd64"},
      {"nothing", "", "", ""},
      {"nothing usable", "ID=void\n", "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureTree tree;
    if (!c.os_release.empty()) tree.write("etc/os-release", c.os_release);
    if (!c.kernel.empty()) tree.write("proc/sys/kernel/osrelease", c.kernel);
    const auto os = platform::open_host_facts(tree.root())->os_version();
    if (c.expected.empty()) {
      EXPECT_FALSE(os.has_value()) << *os;
    } else {
      EXPECT_EQ(os.value_or("failed"), c.expected);
    }
  }
}

TEST(HostFacts, PhysicalCoresCountDistinctCoresPerPackage) {
  struct Case {
    std::string name;
    std::vector<std::tuple<int, int, int>> topology;  // package, die, core of cpu0, cpu1, ...
    std::string cpuinfo;                              // used when there is no topology
    std::uint64_t expected;                           // 0: a failure
  };
  const Case cases[] = {
      {"two sockets, same core ids", {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}}, "", 4},
      {"two dies, same core ids", {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}}, "", 2},
      {"cpuinfo only",
       {},
       "processor\t: 0\nphysical id\t: 0\ncore id\t\t: 0\n\nprocessor\t: 1\nphysical id\t: 0\ncore id\t\t: 0\n\n"
       "processor\t: 2\nphysical id\t: 1\ncore id\t\t: 0\n\n",
       2},
      {"no topology at all", {}, "processor\t: 0\nBogoMIPS\t: 48.00\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureTree tree;
    for (std::size_t i = 0; i < c.topology.size(); ++i) {
      const auto [package, die, core] = c.topology[i];
      const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
      tree.write(dir + "physical_package_id", std::to_string(package) + "\n");
      tree.write(dir + "die_id", std::to_string(die) + "\n");
      tree.write(dir + "core_id", std::to_string(core) + "\n");
    }
    if (!c.cpuinfo.empty()) tree.write("proc/cpuinfo", c.cpuinfo);
    const auto cores = platform::open_host_facts(tree.root())->physical_cores();
    if (c.expected == 0) {
      EXPECT_FALSE(cores.has_value());
    } else {
      EXPECT_EQ(cores.value_or(0), c.expected);
    }
  }
}

TEST(HostFacts, DisksAreEveryRealFileSystemOnce) {
  struct Case {
    std::string machine;
    std::vector<std::pair<std::string, std::string>> disks;  // mount point, file system
  };
  const Case cases[] = {
      // Not listed: pseudo and memory file systems, the snap images, /mnt/archives (ext4,
      // hidden by a tmpfs mounted over it), /export/partage (a bind mount of the root file
      // system) and the desktop portal (fuse.portal).
      {"intel-desktop",
       {{"/", "ext4"}, {"/boot/efi", "vfat"}, {"/media/camille/CL USB\\A", "vfat"}, {"/mnt/nas", "nfs4"}}},
      // One btrfs file system mounted as three subvolumes is listed once, at "/".
      {"amd-desktop", {{"/", "btrfs"}, {"/boot", "vfat"}, {"/mnt/serveur", "fuse.sshfs"}}},
      {"small-vm", {{"/", "ext4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    const auto root = fixture(c.machine);
    // Each volume is measured at its mount point inside the machine's tree; the figures tell
    // which mount point they were measured at. The queries run at once on threads of their own.
    std::vector<std::string> expected;
    for (const auto& [mount, type] : c.disks) expected.push_back(mount == "/" ? "." : mount.substr(1));
    std::mutex mutex;
    std::vector<std::string> asked;
    const auto facts = platform::open_host_facts(root, [&](const std::filesystem::path& path) -> Result<platform::Space> {
      const std::string relative = path.lexically_relative(root).string();
      const std::lock_guard lock(mutex);
      asked.push_back(relative);
      const auto index = static_cast<std::uint64_t>(std::find(expected.begin(), expected.end(), relative) - expected.begin());
      return platform::Space{1001 + index, 1 + index};
    });
    const auto disks = facts->disks();
    ASSERT_TRUE(disks.has_value()) << disks.error();
    ASSERT_EQ(disks->size(), c.disks.size());
    for (std::size_t i = 0; i < c.disks.size(); ++i) {
      EXPECT_EQ((*disks)[i].mount_point, c.disks[i].first);
      EXPECT_EQ((*disks)[i].file_system, c.disks[i].second);
      EXPECT_EQ((*disks)[i].total_bytes, 1001 + i);
      EXPECT_EQ((*disks)[i].available_bytes, 1 + i);
    }
    const std::lock_guard lock(mutex);
    std::sort(asked.begin(), asked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);
  }
}

// A volume query that never answers (a share whose server is gone) costs the list that
// volume, not the whole list: the others are measured meanwhile, and the list comes back once
// the deadline has passed.
TEST(HostFacts, VolumesThatDoNotAnswerInTimeAreLeftOut) {
  struct Case {
    std::string machine;
    std::set<std::string> hanging;    // mount points whose query never returns
    std::vector<std::string> listed;  // what the list keeps
  };
  const Case cases[] = {
      {"intel-desktop", {"/mnt/nas"}, {"/", "/boot/efi", "/media/camille/CL USB\\A"}},
      {"intel-desktop", {"/", "/mnt/nas"}, {"/boot/efi", "/media/camille/CL USB\\A"}},
      {"amd-desktop", {"/mnt/serveur"}, {"/", "/boot"}},
      {"amd-desktop", {}, {"/", "/boot", "/mnt/serveur"}},
      {"small-vm", {"/"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine + " with " + std::to_string(c.hanging.size()) + " hanging");
    const auto root = fixture(c.machine);
    // Shared with the query threads, which outlive the call: the hanging ones are let go at
    // the end of the case.
    struct Gate {
      std::mutex mutex;
      std::condition_variable opened;
      bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const auto query = [gate, root, hanging = c.hanging](const std::filesystem::path& path) -> Result<platform::Space> {
      const auto relative = path.lexically_relative(root).string();
      const std::string mount = relative == "." ? "/" : "/" + relative;
      if (hanging.count(mount) != 0) {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
      }
      return platform::Space{100, 10};
    };
    // The deadline covers starting every volume's query too: a good volume is given about a
    // second, room enough on a loaded machine, while the hanging one still shows it is kept.
    const auto began = std::chrono::steady_clock::now();
    const auto disks = platform::open_host_facts(root, query, std::chrono::seconds(1))->disks();
    const auto took = std::chrono::steady_clock::now() - began;
    {
      const std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();

    ASSERT_TRUE(disks.has_value()) << disks.error();
    std::vector<std::string> listed;
    for (const auto& disk : *disks) listed.push_back(disk.mount_point);
    EXPECT_EQ(listed, c.listed);
    if (!c.hanging.empty()) {
      EXPECT_GE(took, std::chrono::seconds(1));
    }
    // Loose: several hanging volumes share one deadline instead of adding theirs up.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

// Detections repeated while a share stays dead: its query is asked once and never again while
// it has not returned, so the stuck threads stay at one however many lists are taken, and the
// later lists do not wait for it.
TEST(HostFacts, AVolumeWhoseQueryHasNotReturnedIsNotAskedAgain) {
  const auto root = fixture("intel-desktop");
  struct Shared {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::map<std::string, int> asked;
  };
  auto shared = std::make_shared<Shared>();
  const platform::SpaceQuery query = [shared, root](const std::filesystem::path& path) -> Result<platform::Space> {
    const auto relative = path.lexically_relative(root).string();
    const std::string mount = relative == "." ? "/" : "/" + relative;
    std::unique_lock lock(shared->mutex);
    ++shared->asked[mount];
    if (mount == "/mnt/nas") shared->opened.wait(lock, [&] { return shared->open; });
    return platform::Space{100, 10};
  };
  const auto facts = platform::open_host_facts(root, platform::one_query_at_a_time(query), std::chrono::seconds(1));
  const std::vector<std::string> listed = {"/", "/boot/efi", "/media/camille/CL USB\\A"};
  const auto began = std::chrono::steady_clock::now();
  for (int detection = 0; detection < 50; ++detection) {
    const auto disks = facts->disks();
    ASSERT_TRUE(disks.has_value()) << disks.error();
    std::vector<std::string> mounts;
    for (const auto& disk : *disks) mounts.push_back(disk.mount_point);
    EXPECT_EQ(mounts, listed) << "detection " << detection;
  }
  // Only the first list waited for the share (1 s); 50 waits would take 50 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  {
    const std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->asked["/mnt/nas"], 1);
    EXPECT_EQ(shared->asked["/"], 50);
    shared->open = true;
  }
  shared->opened.notify_all();
  // Once its query has returned, the share is asked again.
  bool failed = false;
  const bool listed_again = wait_until(
      [&] {
        const auto disks = facts->disks();
        failed = !disks.has_value();
        return failed ||
               std::any_of(disks->begin(), disks->end(), [](const auto& d) { return d.mount_point == "/mnt/nas"; });
      },
      std::chrono::seconds(5));
  ASSERT_FALSE(failed) << "the disks could not be listed";
  EXPECT_TRUE(listed_again);
}

TEST(HostFacts, DisksThatCannotBeMeasuredAreLeftOut) {
  const auto root = fixture("intel-desktop");
  const auto facts = platform::open_host_facts(root, fixed_space(root, {{"/", {100, 50}}, {"/mnt/nas", {70, 0}}}));
  const auto disks = facts->disks();
  ASSERT_TRUE(disks.has_value());
  ASSERT_EQ(disks->size(), 2u);
  EXPECT_EQ((*disks)[0].mount_point, "/");
  EXPECT_EQ((*disks)[1].mount_point, "/mnt/nas");
  EXPECT_EQ((*disks)[1].available_bytes, 0u);
}

TEST(HostFacts, NoMountTableIsAFailure) {
  FixtureTree tree;
  EXPECT_FALSE(platform::open_host_facts(tree.root())->disks().has_value());
  // Without the kernel's list of file systems, a device path as the source marks a disk.
  tree.write("proc/self/mountinfo",
             "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
             "2 1 0:20 / /proc rw - proc proc rw\n"
             "3 1 0:30 / /mnt/share rw - cifs //nas/share rw\n"
             "malformed line\n");
  const auto disks = platform::open_host_facts(tree.root(), fixed_space(tree.root(), {{"/", {10, 5}}, {"/mnt/share", {20, 7}}}))->disks();
  ASSERT_TRUE(disks.has_value());
  ASSERT_EQ(disks->size(), 2u);
  EXPECT_EQ((*disks)[0].mount_point, "/");
  EXPECT_EQ((*disks)[1].file_system, "cifs");
}

TEST(HostFacts, AvailableParallelismIsTheAffinityCappedByTheCpuQuota) {
  struct Case {
    std::string machine;
    std::size_t expected;
  };
  const Case cases[] = {
      {"intel-desktop", affinity()},          // cgroup v2, "max" on every level
      {"amd-desktop", 1},                     // 150000 / 100000 on the process's own group
      {"small-vm", affinity()},               // cgroup v1, quota -1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    EXPECT_EQ(platform::open_host_facts(fixture(c.machine))->available_parallelism().value_or(0), c.expected);
  }
}

TEST(HostFacts, CpuQuotaOfAnAncestorGroupApplies) {
  struct Case {
    std::string name;
    std::string cgroup;
    std::string mountinfo;
    std::vector<std::pair<std::string, std::string>> files;
    std::size_t limit;  // 0: no limit
  };
  const std::string v2_mount = "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  const std::string v1_mount = "31 1 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";
  const Case cases[] = {
      {"v2 parent", "0::/a/b\n", v2_mount, {{"sys/fs/cgroup/a/cpu.max", "100000 100000\n"}, {"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}}, 1},
      {"v2 none", "0::/a/b\n", v2_mount, {{"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}}, 0},
      {"v2 malformed", "0::/a\n", v2_mount, {{"sys/fs/cgroup/a/cpu.max", "lots\n"}}, 0},
      // Inside a container the mount's root is the container's own group.
      {"v2 container", "0::/docker/abc\n", "30 1 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/cpu.max", "0 100000\n"}}, 1},
      {"v1 quota", "3:cpu,cpuacct:/job\n0::/\n", v1_mount,
       {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"}, {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"}, {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       1},
      {"outside the namespace", "0::/../other\n", v2_mount, {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureTree tree;
    tree.write("proc/self/cgroup", c.cgroup);
    tree.write("proc/self/mountinfo", c.mountinfo);
    for (const auto& [path, content] : c.files) tree.write(path, content);
    const auto threads = platform::open_host_facts(tree.root())->available_parallelism();
    EXPECT_EQ(threads.value_or(0), c.limit == 0 ? affinity() : std::min(c.limit, affinity()));
  }
}

TEST(HostFacts, DisplayDevicesAreTheDrmCardsNamedFromThePciDatabase) {
  struct Case {
    std::string machine;
    std::vector<std::string> devices;
  };
  const Case cases[] = {
      // card1's device id is not in the database: libpci writes it as a number.
      {"intel-desktop", {"NVIDIA Corporation AD104 [GeForce RTX 4070]", "Intel Corporation Device 9ba8"}},
      {"amd-desktop",
       {"Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600/6600 XT/6600M]",
        "Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600/6600 XT/6600M]"}},
      {"small-vm", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    EXPECT_EQ(platform::open_host_facts(fixture(c.machine))->display_devices(), c.devices);
  }
}

TEST(HostFacts, DisplayDevicesWithoutPciIdsTakeTheirDriverName) {
  FixtureTree tree;
  // A firmware frame buffer on the platform bus, and a card whose device cannot be read.
  tree.write("sys/devices/platform/simple-framebuffer.0/drm/card0/dev", "226:0\n");
  tree.write("sys/bus/platform/drivers/simple-framebuffer/bind", "");
  std::filesystem::create_directories(tree.root() / "sys/class/drm");
  std::filesystem::create_directory_symlink("../../../bus/platform/drivers/simple-framebuffer",
                                            tree.root() / "sys/devices/platform/simple-framebuffer.0/driver");
  std::filesystem::create_directory_symlink("../..", tree.root() / "sys/devices/platform/simple-framebuffer.0/drm/card0/device");
  std::filesystem::create_directory_symlink("../../devices/platform/simple-framebuffer.0/drm/card0",
                                            tree.root() / "sys/class/drm/card0");
  tree.write("sys/class/drm/card1/dev", "226:1\n");
  tree.write("sys/class/drm/card1/device/vendor", "0x10d\n");
  EXPECT_EQ(platform::open_host_facts(tree.root())->display_devices(),
            (std::vector<std::string>{"simple-framebuffer", ""}));
}

}  // namespace
}  // namespace zirtavo::testing
