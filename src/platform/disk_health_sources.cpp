// The health records that sources give when they cannot ask drives: none.

#include "platform/disk_health.hpp"
#include "platform/hardware_sources.hpp"

namespace zirtavo::platform {

std::vector<HealthBytes> HardwareSources::health(const std::vector<DriveFacts>&) const { return {}; }

}  // namespace zirtavo::platform
