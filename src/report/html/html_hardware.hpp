#pragma once
// The hardware identity as a section of the HTML report: board and firmware, the memory
// slots one per row (empty ones included), the disks and the graphics drivers, and what could
// not be learned with its reason.

#include <string>

#include "hardware/hardware.hpp"

namespace zirtavo {

// A `<section>` element; every text that comes from the machine is escaped.
std::string html_hardware_section(const hardware::Hardware& hardware);

// The "Santé des disques" part of the disks table (a `<tbody>` of its own, titled, under the
// table's seven columns): each asked disk's verdict, its reasons and main readings; empty when
// no disk was asked.
std::string html_disk_health_rows(const hardware::Hardware& hardware);

}  // namespace zirtavo
