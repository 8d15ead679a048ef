#pragma once
// The machine's hardware identity, read once: the firmware tables and disks through the
// platform layer, the graphics drivers through Vulkan, each within a deadline.

#include <chrono>
#include <functional>
#include <vector>

#include "core/result.hpp"
#include "hardware/hardware.hpp"
#include "platform/hardware_sources.hpp"
#include "platform/host_facts.hpp"
#include "render_gpu/graphics.hpp"

namespace zirtavo {

using GraphicsDrivers = std::function<Result<std::vector<AdapterDriver>>()>;

// How long the Vulkan drivers may take to describe their adapters.
inline constexpr std::chrono::milliseconds graphics_deadline{3000};

// The record from `sources` and `graphics`. The Vulkan drivers are asked only when the system
// lists display devices (`display_devices`, as the host inventory names them): loading every
// installed driver costs hundreds of milliseconds, for nothing on a machine without a GPU.
// A Vulkan answer later than `deadline` is dropped; the adapters are then named from the
// display devices alone and the graphics gap says why. Software (CPU) adapters are not the
// machine's and are left out.
hardware::Hardware hardware_inventory(const platform::HardwareSources& sources,
                                      const std::vector<std::string>& display_devices, const GraphicsDrivers& graphics,
                                      std::chrono::milliseconds deadline = graphics_deadline);

// The same, with the display devices and the volumes taken from `facts`: the mount points
// whose size query did not answer are named in the record.
hardware::Hardware hardware_inventory(const platform::HostFacts& facts, const platform::HardwareSources& sources,
                                      const GraphicsDrivers& graphics,
                                      std::chrono::milliseconds deadline = graphics_deadline);

// The same for this machine, through `facts`: share the host inventory's (guarded by
// `one_query_at_a_time`), so that a volume whose query is stuck is not asked twice.
hardware::Hardware hardware_inventory(const platform::HostFacts& facts);
// This machine's firmware, disks and graphics, without measuring the volumes (so it names none
// that did not answer): a caller that reads the hardware many times passes its guarded facts
// to the form above instead, or each read would leave one more thread stuck on a dead share.
hardware::Hardware hardware_inventory();

}  // namespace zirtavo
