/*
 * Implements the platform interfaces over values held in memory, so code under test reads what the
 * test set. The snapshot and host facts expose their figures as public fields, the fixed component
 * list takes its entries at construction, and the scripted one rebuilds its list at each refresh.
 * A separate query answers volume sizes from a map.
 */
#pragma once
// Hand-filled stand-ins for the system-information provider and the host facts, so the
// inventory, temperature and telemetry rules can be checked over exact figures.

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_facts.hpp"
#include "platform/system.hpp"
#include "test_platform.hpp"

namespace zirtavo::testing {

inline constexpr float nan_reading = std::numeric_limits<float>::quiet_NaN();
inline constexpr float infinite_reading = std::numeric_limits<float>::infinity();

// The refresh calls change nothing: a figure moves only when the test assigns its field. The
// global usage is not computed from the list, so the two may disagree.
class FakeSnapshot : public platform::SystemSnapshot {
 public:
  float global = 0;
  std::vector<platform::Processor> list;
  std::uint64_t total = 0;
  std::uint64_t available = 0;

  void refresh_cpu_usage() override {}
  void refresh_cpu_frequency() override {}
  void refresh_memory() override {}
  float global_cpu_usage() const override { return global; }
  const std::vector<platform::Processor>& processors() const override { return list; }
  std::uint64_t total_memory_bytes() const override { return total; }
  std::uint64_t available_memory_bytes() const override { return available; }
};

class FakeComponents final : public platform::ComponentList {
 public:
  explicit FakeComponents(std::vector<platform::Component> list = {}) : list_(std::move(list)) {}
  void refresh() override {}
  const std::vector<platform::Component>& components() const override { return list_; }

 private:
  std::vector<platform::Component> list_;
};

// Each Result field can hold an error instead of a value, to exercise one failing fact while the
// others still answer. Cores (8) and parallelism (16) differ by default, so mixing them up shows.
class FakeHostFacts final : public platform::HostFacts {
 public:
  Result<std::string> os = "Fedora Linux 40 (Workstation Edition), Linux 6.8.5-301.fc40.x86_64";
  Result<std::string> name = std::string("poste");
  std::string machine = "x86_64";
  Result<std::uint64_t> cores = std::uint64_t{8};
  Result<std::vector<platform::Disk>> disk_list = std::vector<platform::Disk>{};
  Result<std::size_t> parallelism = std::size_t{16};
  std::vector<std::string> devices;

  Result<std::string> os_version() const override { return os; }
  Result<std::string> host_name() const override { return name; }
  std::string machine_architecture() const override { return machine; }
  Result<std::uint64_t> physical_cores() const override { return cores; }
  Result<std::vector<platform::Disk>> disks() const override { return disk_list; }
  Result<std::size_t> available_parallelism() const override { return parallelism; }
  std::vector<std::string> display_devices() const override { return devices; }
};

// The reading of the processor sensor at each refresh comes from `script`, called with the
// number of the refresh (from 0); NaN removes the sensor from the list.
class ScriptedComponents : public platform::ComponentList {
 public:
  explicit ScriptedComponents(std::function<float(int)> script) : script_(std::move(script)) {}

  // The list is empty until the first call. With a script giving 60 and then NaN, the first
  // refresh lists two sensors and the second only acpitz.
  void refresh() override {
    const float reading = script_(refreshes_++);
    components_.clear();
    components_.push_back(platform::Component{"acpitz", 30.0f});
    // Only NaN drops the sensor; an infinite reading stays in the list.
    if (!std::isnan(reading)) components_.push_back(platform::Component{"coretemp Package id 0", reading});
  }
  const std::vector<platform::Component>& components() const override { return components_; }

  int refreshes() const { return refreshes_; }

 private:
  std::function<float(int)> script_;
  int refreshes_ = 0;
  std::vector<platform::Component> components_;
};

using test_platform::affinity;

inline std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(ZIRTAVO_FIXTURES) / name; }

// A volume-size query over fixed figures, keyed by mount point; other paths fail.
inline platform::SpaceQuery fixed_space(std::filesystem::path root, std::map<std::string, platform::Space> figures) {
  // The query owns its root and figures, so it can outlive the caller's arguments.
  return [root = std::move(root), figures = std::move(figures)](const std::filesystem::path& path) -> Result<platform::Space> {
    const auto relative = path.lexically_relative(root).string();
    // Purely textual, with no disk access: under root /fx, the path /fx/mnt/data looks up
    // "/mnt/data", and /fx itself gives "." and so "/".
    const std::string mount = relative == "." ? "/" : "/" + relative;
    const auto found = figures.find(mount);
    if (found == figures.end()) return fail("no figures for " + mount);
    return found->second;
  };
}

}  // namespace zirtavo::testing
