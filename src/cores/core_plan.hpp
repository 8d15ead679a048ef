#pragma once
// Which core is loaded when, and on which of its logical processors: the cores
// of a topology numbered as the command shows them, the order of their slots,
// and the processors each slot's workers are pinned to. Pure: the topology
// comes in read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/cpu_topology.hpp"
#include "platform/thread_affinity.hpp"
#include "report/core_words.hpp"

namespace zirtavo::cores {

enum class Order : std::uint8_t {
  sequential,  // by core number
  alternate,   // each next core from another last-level-cache group than the one
               // before
};

struct PlanRequest {
  // Core numbers as the command lists them; every usable core when empty.
  std::vector<std::size_t> cores;
  Order order = Order::alternate;
  // Workers per core: 1 (on the core's first usable logical processor) or 2
  // (one per usable logical processor, at most two).
  std::size_t threads = 1;
};

// One core's turn: the core, the processors its workers are pinned to (one
// each, in worker order) and the processor groups that pinning names.
struct Slot {
  std::size_t core = 0;
  std::vector<std::uint32_t> pinned;
  std::vector<platform::GroupMask> affinity;
};

// A core of the topology that no slot loads, and why, in French.
struct UntestedCore {
  std::size_t core = 0;
  std::string reason;
};

struct CorePlan {
  std::vector<Slot> slots;
  std::vector<UntestedCore> untested;
};

// The logical processors of core `core` that the process may use, ascending.
std::vector<std::uint32_t> usable_processors(const platform::CpuTopology& topology, std::size_t core);

// "0,3,5-7" into core numbers, ascending without repeats; refused when a number
// is not one of the `core_count` cores.
Result<std::vector<std::size_t>> parse_core_list(std::string_view text, std::size_t core_count);

// Cores are numbered from 0 in the order of their first logical processor, the
// topology's order. A selected core without a usable processor is untested with
// the reason of its processors.
CorePlan plan_cores(const platform::CpuTopology& topology, const PlanRequest& request);

using zirtavo::core_words;
using zirtavo::processor_words;

}  // namespace zirtavo::cores
