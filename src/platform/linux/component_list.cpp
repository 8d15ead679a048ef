// Temperature components from /sys: every temperature input of every hwmon chip, labelled
// "<chip name> <sensor label>" ("coretemp Package id 0") or "<chip name> tempN" when the
// sensor has no label, then every thermal zone, labelled with its type ("x86_pkg_temp").
// Both report millidegrees Celsius.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include "platform/linux/system_files.hpp"
#include "platform/system.hpp"

namespace zirtavo::platform {

namespace {

using namespace linux_files;

struct Source {
  std::string label;
  std::filesystem::path input;
};

// The temperature inputs of one hwmon attribute directory ("temp1_input", ...), by number.
std::vector<std::uint64_t> temperature_inputs(const std::filesystem::path& directory) {
  std::vector<std::uint64_t> numbers;
  std::error_code error;
  std::filesystem::directory_iterator it(directory, error);
  if (error) return numbers;
  constexpr std::string_view prefix = "temp", suffix = "_input";
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + suffix.size()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const auto digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (const auto number = parse_unsigned(digits)) numbers.push_back(*number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The hwmon sources, and the chip names seen (to recognise thermal zones already listed).
void add_hwmon_sources(const std::filesystem::path& root, std::vector<Source>& sources,
                       std::set<std::string>& chip_names) {
  const auto class_dir = root / "sys/class/hwmon";
  for (const auto& entry : numbered_entries(class_dir, "hwmon")) {
    auto directory = class_dir / entry.name;
    auto inputs = temperature_inputs(directory);
    // Drivers written before the hwmon class had its own attributes keep them on the device.
    if (inputs.empty()) {
      directory /= "device";
      inputs = temperature_inputs(directory);
    }
    if (inputs.empty()) continue;
    auto chip = read_line(class_dir / entry.name / "name");
    if (!chip) chip = read_line(directory / "name");
    const std::string chip_name = chip && !chip->empty() ? *chip : entry.name;
    chip_names.insert(chip_name);
    for (const auto number : inputs) {
      const std::string temp = "temp" + std::to_string(number);
      const auto label = read_line(directory / (temp + "_label"));
      const auto sensor = label ? trim(*label) : std::string_view();
      sources.push_back({chip_name + " " + std::string(sensor.empty() ? std::string_view(temp) : sensor),
                         directory / (temp + "_input")});
    }
  }
}

void add_thermal_zone_sources(const std::filesystem::path& root, std::vector<Source>& sources,
                              const std::set<std::string>& chip_names) {
  const auto class_dir = root / "sys/class/thermal";
  for (const auto& entry : numbered_entries(class_dir, "thermal_zone")) {
    const auto directory = class_dir / entry.name;
    const auto type = read_line(directory / "type");
    const std::string label = type && !type->empty() ? *type : entry.name;
    // A zone registers a hwmon chip named after its type (acpitz, pch_cannonlake, ...) unless
    // its driver opts out (x86_pkg_temp); such a zone has already been listed through hwmon.
    if (chip_names.count(label) != 0) continue;
    sources.push_back({label, directory / "temp"});
  }
}

// Every source under `root`, as the system lists them now.
std::vector<Source> discover(const std::filesystem::path& root) {
  std::vector<Source> sources;
  std::set<std::string> chip_names;
  add_hwmon_sources(root, sources, chip_names);
  add_thermal_zone_sources(root, sources, chip_names);
  return sources;
}

class LinuxComponentList final : public ComponentList {
 public:
  explicit LinuxComponentList(std::filesystem::path root) : root_(std::move(root)) { refresh(); }

  // The sources are listed again at every refresh: a sensor whose driver was loaded, or that
  // was relabelled, after start-up counts from the next reading on, and one that went away
  // is gone.
  void refresh() override {
    components_.clear();
    for (const auto& source : discover(root_)) {
      const auto text = read_file(source.input);
      // A file that no longer exists belongs to a device that went away: forget it. Any other
      // failure (a sensor that cannot be read just now) leaves the component without a value.
      if (!text && (text.error() == ENOENT || text.error() == ENOTDIR)) continue;
      float celsius = std::numeric_limits<float>::quiet_NaN();
      if (text) {
        if (const auto millidegrees = parse_signed(trim(*text))) {
          celsius = static_cast<float>(static_cast<double>(*millidegrees) / 1000.0);
        }
      }
      components_.push_back(Component{source.label, celsius});
    }
  }

  const std::vector<Component>& components() const override { return components_; }

 private:
  std::filesystem::path root_;
  std::vector<Component> components_;
};

}  // namespace

Result<std::unique_ptr<ComponentList>> open_component_list(const std::filesystem::path& root) {
  std::error_code hwmon_error, thermal_error;
  const bool has_hwmon = std::filesystem::is_directory(root / "sys/class/hwmon", hwmon_error);
  const bool has_thermal = std::filesystem::is_directory(root / "sys/class/thermal", thermal_error);
  if (!has_hwmon && !has_thermal) {
    return fail("no temperature sensor classes under " + (root / "sys/class").string());
  }
  return std::make_unique<LinuxComponentList>(root);
}

}  // namespace zirtavo::platform
