#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "support/fixture_tree.hpp"
#include "support/system_fakes.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {
namespace {

using Expected = std::vector<std::pair<std::string, float>>;

std::unique_ptr<platform::ComponentList> open(const std::filesystem::path& root) {
  auto list = platform::open_component_list(root);
  EXPECT_TRUE(list.has_value()) << list.error();
  return list ? std::move(*list) : nullptr;
}

void expect_components(const platform::ComponentList& list, const Expected& expected) {
  ASSERT_EQ(list.components().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list.components()[i].label, expected[i].first) << i;
    if (std::isnan(expected[i].second)) {
      EXPECT_TRUE(std::isnan(list.components()[i].celsius)) << expected[i].first;
    } else {
      EXPECT_EQ(list.components()[i].celsius, expected[i].second) << expected[i].first;
    }
  }
}

TEST(ComponentList, ListsHwmonSensorsThenThermalZonesInTheirOrder) {
  struct Case {
    std::string machine;
    Expected components;
  };
  const Case cases[] = {
      // thermal_zone0 (acpitz) has its own hwmon chip and is listed once, through it;
      // x86_pkg_temp registers no chip and is listed as a zone.
      {"intel-desktop",
       {{"acpitz temp1", 27.8f},
        {"nvme Composite", 38.85f},
        {"nvme Sensor 1", 38.85f},
        {"nvme Sensor 2", 41.85f},
        {"coretemp Package id 0", 52.0f},
        {"coretemp Core 0", 50.0f},
        {"coretemp Core 1", 53.0f},
        {"x86_pkg_temp", 52.0f}}},
      // The it8686 super I/O chip labels nothing; an unconnected input reads -128 °C.
      {"amd-desktop",
       {{"k10temp Tctl", 68.25f},
        {"k10temp Tdie", 48.25f},
        {"amdgpu edge", 41.0f},
        {"amdgpu junction", 44.0f},
        {"amdgpu mem", 46.0f},
        {"it8686 temp1", 35.0f},
        {"it8686 temp2", 42.0f},
        {"it8686 temp3", -128.0f},
        {"nvme Composite", 34.85f},
        {"amdgpu edge", 38.0f},
        {"amdgpu junction", 40.0f},
        {"amdgpu mem", 42.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    auto list = open(fixture(c.machine));
    ASSERT_NE(list, nullptr);
    expect_components(*list, c.components);
  }
}

TEST(ComponentList, MachineWithoutSensorClassesHasNoList) {
  const auto list = platform::open_component_list(fixture("small-vm"));
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().find("sys/class"), std::string::npos) << list.error();
}

TEST(ComponentList, ReadingsThatCannotBeParsedAreNaN) {
  struct Case {
    std::string content;
    float celsius;
  };
  const Case cases[] = {
      {"45500\n", 45.5f},  {"-2000\n", -2.0f}, {"0\n", 0.0f},     {"", nan_reading},
      {"45.5\n", nan_reading}, {"abc\n", nan_reading}, {"99999999999999999999999\n", nan_reading},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    FixtureTree tree;
    tree.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
    tree.write("sys/class/hwmon/hwmon0/temp1_input", c.content);
    auto list = open(tree.root());
    ASSERT_NE(list, nullptr);
    expect_components(*list, {{"coretemp temp1", c.celsius}});
  }
}

TEST(ComponentList, NumbersOrderChipsAndInputsAndOddEntriesAreIgnored) {
  FixtureTree tree;
  // hwmon10 after hwmon2 (numeric order), temp10 after temp2, and neither "temp1_max" nor
  // "tempX_input" is an input.
  tree.write("sys/class/hwmon/hwmon10/name", "nvme\n");
  tree.write("sys/class/hwmon/hwmon10/temp1_input", "30000\n");
  tree.write("sys/class/hwmon/hwmon2/name", "k10temp\n");
  tree.write("sys/class/hwmon/hwmon2/temp10_input", "61000\n");
  tree.write("sys/class/hwmon/hwmon2/temp10_label", "Tccd1\n");
  tree.write("sys/class/hwmon/hwmon2/temp2_input", "60000\n");
  tree.write("sys/class/hwmon/hwmon2/temp2_label", "  \n");
  tree.write("sys/class/hwmon/hwmon2/temp1_max", "70000\n");
  tree.write("sys/class/hwmon/hwmon2/tempX_input", "1000\n");
  // An old-style driver keeps its attributes on the device; a chip without a name is known
  // by its directory.
  tree.write("sys/class/hwmon/hwmon3/device/name", "w83627ehf\n");
  tree.write("sys/class/hwmon/hwmon3/device/temp1_input", "33000\n");
  tree.write("sys/class/hwmon/hwmon4/temp1_input", "20000\n");
  tree.write("sys/class/hwmon/hwmon01/temp1_input", "1000\n");
  tree.write("sys/class/thermal/thermal_zone1/type", "iwlwifi_1\n");
  tree.write("sys/class/thermal/thermal_zone1/temp", "41000\n");
  tree.write("sys/class/thermal/thermal_zone0/temp", "25000\n");
  auto list = open(tree.root());
  ASSERT_NE(list, nullptr);
  expect_components(*list, {{"k10temp temp2", 60.0f},
                            {"k10temp Tccd1", 61.0f},
                            {"w83627ehf temp1", 33.0f},
                            {"hwmon4 temp1", 20.0f},
                            {"nvme temp1", 30.0f},
                            {"thermal_zone0", 25.0f},
                            {"iwlwifi_1", 41.0f}});
}

TEST(ComponentList, RefreshTakesFreshReadingsAndDropsVanishedSensors) {
  FixtureTree tree(fixture("intel-desktop"));
  auto list = open(tree.root());
  ASSERT_NE(list, nullptr);
  const auto nvme = tree.root() / "sys/devices/pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0/hwmon1";
  tree.write("sys/devices/platform/coretemp.0/hwmon/hwmon2/temp3_input", "71000\n");
  // A sensor that cannot be read just now stays listed without a value.
  tree.write("sys/devices/virtual/thermal/thermal_zone1/temp", "\n");
  // The drive goes away with its whole hwmon directory.
  std::filesystem::remove_all(nvme);
  list->refresh();
  expect_components(*list, {{"acpitz temp1", 27.8f},
                            {"coretemp Package id 0", 52.0f},
                            {"coretemp Core 0", 50.0f},
                            {"coretemp Core 1", 71.0f},
                            {"x86_pkg_temp", nan_reading}});
  // A sensor that comes back readable reports again, and so does a device that comes back.
  tree.write("sys/devices/virtual/thermal/thermal_zone1/temp", "49000\n");
  std::filesystem::create_directories(nvme);
  tree.write("sys/devices/pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0/hwmon1/name", "nvme\n");
  tree.write("sys/devices/pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0/hwmon1/temp1_input", "38850\n");
  list->refresh();
  expect_components(*list, {{"acpitz temp1", 27.8f},
                            {"nvme temp1", 38.85f},
                            {"coretemp Package id 0", 52.0f},
                            {"coretemp Core 0", 50.0f},
                            {"coretemp Core 1", 71.0f},
                            {"x86_pkg_temp", 49.0f}});
}

TEST(ComponentList, SensorsAddedOrRelabelledAfterStartUpCountAtTheNextRefresh) {
  FixtureTree tree(fixture("intel-desktop"));
  auto list = open(tree.root());
  ASSERT_NE(list, nullptr);
  const std::size_t before = list->components().size();
  // A driver loaded after start-up registers a new chip; another sensor gets its label.
  tree.write("sys/devices/platform/it87.2608/hwmon/hwmon9/name", "it8686\n");
  tree.write("sys/devices/platform/it87.2608/hwmon/hwmon9/temp1_input", "61000\n");
  std::filesystem::create_directory_symlink("../../devices/platform/it87.2608/hwmon/hwmon9",
                                            tree.root() / "sys/class/hwmon/hwmon9");
  tree.write("sys/devices/platform/coretemp.0/hwmon/hwmon2/temp3_label", "Core 4\n");
  list->refresh();
  ASSERT_EQ(list->components().size(), before + 1);
  bool added = false, relabelled = false, old_label = false;
  for (const auto& component : list->components()) {
    added = added || (component.label == "it8686 temp1" && component.celsius == 61.0f);
    relabelled = relabelled || component.label == "coretemp Core 4";
    old_label = old_label || component.label == "coretemp Core 1";
  }
  EXPECT_TRUE(added);
  EXPECT_TRUE(relabelled);
  EXPECT_FALSE(old_label);
}

// A sensor input that never answers: a FIFO with no writer, whose opening waits for ever as a
// read of a hung device or a dead mount does. Dropped, it lets the stuck reader go and becomes a
// plain input reading 45 °C again.
class HangingSensor {
 public:
  explicit HangingSensor(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::remove(path_);
    if (mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  }
  ~HangingSensor() {
    // Opening for reading and writing never waits; the stuck reader then gets its bytes.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      (void)!::write(fd, "40000\n", 6);
      ::close(fd);
    }
    // The sensor answers again, with its first value.
    std::filesystem::remove(path_);
    std::ofstream(path_) << "45000\n";
  }
  HangingSensor(const HangingSensor&) = delete;
  HangingSensor& operator=(const HangingSensor&) = delete;

 private:
  std::filesystem::path path_;
};

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(ComponentListWithin, ASensorThatNeverAnswersLeavesTheListEmptyForThatRefresh) {
  FixtureTree tree;
  tree.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "45000\n");
  auto list = platform::open_component_list_within(tree.root(), std::chrono::milliseconds(200));
  ASSERT_NE(list, nullptr);
  expect_components(*list, {{"coretemp temp1", 45.0f}});
  {
    const HangingSensor hanging(tree.root() / "sys/class/hwmon/hwmon0/temp1_input");
    auto began = std::chrono::steady_clock::now();
    list->refresh();
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(150));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_TRUE(list->components().empty());
    // The stuck read is not started again: the next refresh gives nothing at once.
    const std::size_t threads = thread_count();
    began = std::chrono::steady_clock::now();
    list->refresh();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
    EXPECT_TRUE(list->components().empty());
    EXPECT_LE(thread_count(), threads);
  }
  // Let go, the read ends, and the next refresh reads the sensor again.
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "47000\n");
  wait_until(
      [&list] {
        list->refresh();
        return !list->components().empty();
      },
      std::chrono::seconds(5), std::chrono::milliseconds(20));
  expect_components(*list, {{"coretemp temp1", 47.0f}});
}

TEST(ComponentListWithin, AnOpeningStuckOnTheTreeIsNotStartedAgain) {
  FixtureTree tree;
  tree.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "45000\n");
  const platform::SensorOpenings openings = std::make_shared<std::atomic<bool>>(false);
  {
    const HangingSensor hanging(tree.root() / "sys/class/hwmon/hwmon0/temp1_input");
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::open_component_list_within(tree.root(), std::chrono::milliseconds(200), openings), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    const std::size_t threads = thread_count();
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(platform::open_component_list_within(tree.root(), std::chrono::milliseconds(100), openings), nullptr);
    }
    EXPECT_LE(thread_count(), threads);
  }
  // Once the stuck opening has returned, the tree is opened again.
  std::unique_ptr<platform::ComponentList> list;
  wait_until(
      [&] {
        list = platform::open_component_list_within(tree.root(), std::chrono::milliseconds(500), openings);
        return list != nullptr;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(0));
  ASSERT_NE(list, nullptr);
  expect_components(*list, {{"coretemp temp1", 45.0f}});
}

}  // namespace
}  // namespace zirtavo::testing
