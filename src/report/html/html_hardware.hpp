#pragma once
// The hardware identity as a section of the HTML report: board and firmware, the memory
// slots one per row (empty ones included), the disks and the graphics drivers, and what could
// not be learned with its reason.

#include <string>

#include "hardware/hardware.hpp"

namespace zirtavo {

// A `<section>` element; every text that comes from the machine is escaped.
std::string html_hardware_section(const hardware::Hardware& hardware);

// The "Santé des disques" table: each disk's health verdict, its reasons and main readings;
// empty when no disk was asked.
std::string html_disk_health_table(const hardware::Hardware& hardware);

}  // namespace zirtavo
