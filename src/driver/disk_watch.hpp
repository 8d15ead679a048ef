#pragma once
// The health of the disk that holds a storage test's folder, read just before the test and
// just after it: what it already said and what moved become the test's disk findings.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "hardware/hardware.hpp"

namespace zirtavo {

// Reads one disk's health now (the machine's drive, within the health deadline).
using DiskHealthRead = std::function<hardware::DiskHealth(const hardware::Disk&)>;
hardware::DiskHealth read_health_now(const hardware::Disk& disk);

class DiskWatch {
 public:
  // Reads the health of the disk holding `test`'s folder, when `test` is a storage test and
  // `hardware` lists that disk with a health that could be asked; nothing otherwise.
  static std::optional<DiskWatch> before(const Test& test, const hardware::Hardware* hardware,
                                         const DiskHealthRead& read = read_health_now);

  // The findings once the test ended: the disk's state before it when bad or worn, and each
  // counter that moved, read again now.
  std::vector<std::string> after() const;

 private:
  DiskWatch(hardware::Disk disk, hardware::DiskHealth before, DiskHealthRead read)
      : disk_(std::move(disk)), before_(std::move(before)), read_(std::move(read)) {}

  hardware::Disk disk_;
  hardware::DiskHealth before_;
  DiskHealthRead read_;
};

}  // namespace zirtavo
