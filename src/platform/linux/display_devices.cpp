// Display devices: the DRM cards of /sys/class/drm ("card0", not their connectors such as
// "card0-DP-1" nor the render nodes), named from the PCI id database through libpci as
// "<vendor> <device>", the way the system's own PCI listing names them.

extern "C" {
#include <pci/pci.h>
}

#include <cstdarg>
#include <cstdlib>
#include <optional>

#include "platform/linux/host_readers.hpp"
#include "platform/linux/system_files.hpp"

namespace zirtavo::platform {

namespace {

using namespace linux_files;

// libpci reports a malformed line of its database through these callbacks, which print to
// standard error by default; a missing name is simply a numeric one, so say nothing.
void ignore_message(char*, ...) {}

// A fatal libpci error (it only raises them when it cannot allocate) must not return. libpci
// declares the callback noreturn in its type, which only the GNU spelling of the attribute gives.
[[gnu::noreturn]] void fatal_message(char*, ...) { std::abort(); }

// The PCI id database, loaded on the first lookup and released with the object.
class PciNames {
 public:
  explicit PciNames(const std::filesystem::path& root) : access_(pci_alloc()) {
    if (access_ == nullptr) return;
    access_->error = fatal_message;
    access_->warning = ignore_message;
    access_->debug = ignore_message;
    // Names come from the database file alone: no per-user cache under the home directory,
    // no network, no udev database, so the same ids always give the same names.
    access_->id_lookup_mode = 0;
    database_ = under(root, access_->id_file_name).string();
    pci_set_name_list_path(access_, database_.data(), 0);
  }
  PciNames(const PciNames&) = delete;
  PciNames& operator=(const PciNames&) = delete;
  ~PciNames() {
    if (access_ != nullptr) pci_cleanup(access_);
  }

  // "<vendor> <device>", with the unknown parts written as numbers ("Device 2786").
  std::string name(unsigned vendor, unsigned device) {
    if (access_ == nullptr) return {};
    char buffer[1024];
    const char* found = pci_lookup_name(access_, buffer, sizeof buffer,
                                        PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_HWDB,
                                        static_cast<int>(vendor), static_cast<int>(device));
    return found != nullptr ? std::string(found) : std::string();
  }

 private:
  pci_access* access_;
  std::string database_;
};

// "0x10de" as written in a PCI device's "vendor" and "device" attributes.
std::optional<unsigned> read_pci_id(const std::filesystem::path& path) {
  const auto line = read_line(path);
  if (!line || line->size() != 6 || line->compare(0, 2, "0x") != 0) return std::nullopt;
  unsigned value = 0;
  for (const char c : line->substr(2)) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

std::vector<std::string> drm_display_devices(const std::filesystem::path& root) {
  std::vector<std::string> names;
  const auto class_dir = root / "sys/class/drm";
  const auto cards = numbered_entries(class_dir, "card");
  if (cards.empty()) return names;
  PciNames database(root);
  for (const auto& card : cards) {
    const auto device = class_dir / card.name / "device";
    const auto vendor = read_pci_id(device / "vendor");
    const auto product = read_pci_id(device / "device");
    if (vendor && product) {
      names.push_back(database.name(*vendor, *product));
      continue;
    }
    // A card that is not a PCI device (a firmware frame buffer, a system-on-chip display
    // engine) is known by its driver's name; without one its name is empty and so skipped.
    std::error_code error;
    const auto driver = std::filesystem::read_symlink(device / "driver", error);
    names.push_back(error ? std::string() : driver.filename().string());
  }
  return names;
}

std::string pci_device_name(const std::filesystem::path& root, const std::string& address) {
  if (address.empty() || address.find('/') != std::string::npos || address.front() == '.') return {};
  const auto device = root / "sys/bus/pci/devices" / address;
  const auto vendor = read_pci_id(device / "vendor");
  const auto product = read_pci_id(device / "device");
  if (!vendor || !product) return {};
  return PciNames(root).name(*vendor, *product);
}

}  // namespace zirtavo::platform
