#pragma once
// The machine most driver tests run on: one processor at 25 % and 3000 MHz, 8 GiB of memory,
// half of it available.

#include "support/system_fakes.hpp"

namespace zirtavo::testing {

struct DesktopSnapshot : FakeSnapshot {
  DesktopSnapshot() {
    global = 25.0f;
    list.push_back(platform::Processor{"Example CPU", 25.0f, 3000});
    total = 8ull << 30;
    available = 4ull << 30;
  }
};

}  // namespace zirtavo::testing
