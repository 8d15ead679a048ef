#pragma once
// The hardware identity as a section of the HTML report: board and firmware, the memory
// slots one per row (empty ones included), the disks and the graphics drivers, and what could
// not be learned with its reason.

#include <string>

#include "hardware/hardware.hpp"

namespace zirtavo {

// A `<section>` element; every text that comes from the machine is escaped.
std::string html_hardware_section(const hardware::Hardware& hardware);

// A disk's "Santé" cell in the disks table: its verdict in words, and for an unknown one why
// ("Inconnu (disque virtuel sans données SMART)"); a dash for a disk that was not asked.
std::string html_disk_health_cell(const hardware::Disk& disk);

// The "Santé des disques" part of the disks table (a `<tbody>` of its own under the table's
// eight columns, its header row naming it): each disk whose record was read, with its verdict,
// the facts that made it and its main readings; empty when no record was read.
std::string html_disk_health_rows(const hardware::Hardware& hardware);

}  // namespace zirtavo
