// The machine's hardware identity from the platform's sources and the Vulkan drivers.

#include "driver/hardware_inventory.hpp"

#include "core/detached_call.hpp"
#include "graphics/adapters.hpp"
#include "platform/disk_health.hpp"
#include "platform/host_facts.hpp"

namespace zirtavo {

hardware::Hardware hardware_inventory(const platform::HardwareSources& sources,
                                      const std::vector<std::string>& display_devices, const GraphicsDrivers& graphics,
                                      std::chrono::milliseconds deadline) {
  // The drivers are asked on a thread of their own while the firmware and disks are read.
  std::optional<Result<DetachedCall<Result<std::vector<AdapterDriver>>>>> call;
  // `call` has three states below: empty when no display device was listed, an error when the call
  // could not start, otherwise a started call whose answer is collected after the other reads.
  if (!display_devices.empty()) call = DetachedCall<Result<std::vector<AdapterDriver>>>::start(graphics);
  // The deadline counts from here, so reading the firmware and disks uses part of it: with 3000 ms
  // allowed and 1000 ms of reading, the drivers have about 2000 ms left when the answer is
  // collected.
  const auto started = std::chrono::steady_clock::now();
  const auto firmware = sources.firmware();
  const auto drives = sources.drives();

  std::optional<std::vector<hardware::GraphicsFacts>> adapters;
  std::string gap;
  if (!call) {
    gap = "aucun adaptateur graphique détecté";
  } else if (!*call) {
    gap = call->error();
  } else if (auto answer = (*call)->take_by(started + deadline); !answer) {
    gap = "pas de r\u00e9ponse du pilote Vulkan dans le d\u00e9lai";
  } else if (!*answer) {
    gap = "aucun pilote Vulkan (" + answer->error() + ")";
  } else {
    adapters.emplace();
    for (const auto& driver : **answer) {
      if (driver.type == AdapterType::cpu) continue;
      adapters->push_back({driver.name, driver.vendor_id, driver.driver_version, driver.driver_name, driver.driver_info});
    }
  }
  // Without the drivers' word, the adapters are still named from the display devices.
  if (call && (!adapters || adapters->empty())) {
    // Without a usable answer `gap` already holds the precise reason and is kept; an answer that
    // left no hardware adapter gets a reason of its own.
    if (!adapters) {
      adapters.emplace();
    } else {
      gap = "aucun pilote Vulkan matériel";
    }
    // The system gives a name alone here, so the ids stay 0 and the driver texts empty.
    for (const auto& name : display_devices) adapters->push_back({name, 0, 0, "", ""});
  }
  const bool windows = platform::os_family() == "windows";
  auto record = hardware::assemble(firmware, drives, adapters, gap, windows);
  // Health is joined to the finished record, and asked about the same `drives` the record was
  // assembled from.
  hardware::attach_health(record, sources.health(drives));
  return record;
}

hardware::Hardware hardware_inventory(const platform::HostFacts& facts, const platform::HardwareSources& sources,
                                      const GraphicsDrivers& graphics, std::chrono::milliseconds deadline) {
  // A list of device names selects the first overload, which does every read but the volumes.
  auto record = hardware_inventory(sources, graphics::adapters(facts), graphics, deadline);
  // The volumes are measured within their own deadline, like the host inventory does.
  if (auto volumes = facts.volumes()) {
    // A mount point may hold bytes that are not UTF-8, so it is converted before it enters the
    // record.
    for (const auto& mount : volumes->unanswered) record.unanswered_volumes.push_back(json::valid_utf8(mount));
  }
  return record;
}

hardware::Hardware hardware_inventory(const platform::HostFacts& facts) {
  const auto sources = platform::open_hardware_sources();
  auto record = hardware_inventory(facts, *sources, describe_adapter_drivers);
  // The overloads that are handed their sources leave this field alone; it is filled here because
  // it describes the running machine.
  record.error_sources = platform::hardware_error_sources_offered();
  return record;
}

hardware::Hardware hardware_inventory() {
  const auto sources = platform::open_hardware_sources();
  auto record = hardware_inventory(*sources, graphics::adapters(), describe_adapter_drivers);
  record.error_sources = platform::hardware_error_sources_offered();
  return record;
}

}  // namespace zirtavo
