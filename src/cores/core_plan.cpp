/*
 * Turns a core list typed by the user into core numbers, and a topology plus a request into the
 * ordered slots of a cycle. plan_cores selects the cores, sets aside those without a usable
 * processor, orders the rest, and only then chooses the processors each slot pins.
 * usable_processors serves both the selection and the pinning, so a core that gets a slot has at
 * least one processor to pin. Nothing is kept between calls.
 */
#include "cores/core_plan.hpp"

#include <algorithm>
#include <charconv>
#include <deque>

namespace zirtavo::cores {

namespace {

// Accepts the text only if from_chars consumes all of it, so "5x", "+5", " 5" and an empty text
// give nothing, as does a number too large for size_t.
std::optional<std::size_t> number(std::string_view text) {
  std::size_t value = 0;
  const auto end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::uint32_t> usable_processors(const platform::CpuTopology& topology, std::size_t core) {
  std::vector<std::uint32_t> usable;
  // The binary search needs topology.usable in ascending order. The result keeps the order of the
  // core's own list, and at() throws for a core the topology does not have.
  for (const std::uint32_t processor : topology.cores.at(core).processors) {
    if (std::binary_search(topology.usable.begin(), topology.usable.end(), processor)) usable.push_back(processor);
  }
  return usable;
}

Result<std::vector<std::size_t>> parse_core_list(std::string_view text, std::size_t core_count) {
  const auto refused = [&text, core_count] {
    return fail("--cores: \"" + std::string(text) + "\" is not a list of core numbers from 0 to " +
                std::to_string(core_count == 0 ? 0 : core_count - 1) + " such as 0,3,5-7");
  };
  std::vector<std::size_t> cores;
  if (text.empty()) return refused();
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const auto dash = item.find('-');
    const auto first = number(item.substr(0, dash));
    // A single number is a range of one. An open range such as "5-" or "-5" leaves an empty side,
    // which number refuses; "1-2-3" fails because "2-3" is not a number.
    const auto last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
    // The bound is checked before the range is expanded, so a huge upper number is refused instead
    // of filling memory.
    if (!first || !last || *last < *first || *last >= core_count) return refused();
    for (std::size_t core = *first; core <= *last; ++core) cores.push_back(core);
    if (comma == std::string_view::npos) break;
    // After a trailing comma the rest is empty, and the next turn refuses it as an empty item.
    rest.remove_prefix(comma + 1);
  }
  // Sorting brings repeats together for unique: "5-7,6,0" becomes 0, 5, 6, 7.
  std::sort(cores.begin(), cores.end());
  cores.erase(std::unique(cores.begin(), cores.end()), cores.end());
  return cores;
}

CorePlan plan_cores(const platform::CpuTopology& topology, const PlanRequest& request) {
  CorePlan plan;
  std::vector<std::size_t> selected = request.cores;
  if (selected.empty()) {
    for (std::size_t core = 0; core < topology.cores.size(); ++core) selected.push_back(core);
  }

  std::vector<std::size_t> testable;
  for (const std::size_t core : selected) {
    if (!usable_processors(topology, core).empty()) {
      testable.push_back(core);
      continue;
    }
    std::string reason = "aucun processeur logique utilisable";
    // The core's first processor stands for the whole core when looking up the reason; the general
    // text remains if that processor is not in the excluded list.
    const std::uint32_t first = topology.cores[core].processors.front();
    for (const auto& excluded : topology.excluded) {
      if (excluded.processor == first) reason = excluded.reason;
    }
    plan.untested.push_back({core, std::move(reason)});
  }

  std::vector<std::size_t> order;
  if (request.order == Order::sequential || topology.cache_groups.size() < 2) {
    order = testable;
  } else {
    // Round robin over the cache groups, each in core order: the next core
    // always comes from the next group that still has one.
    std::vector<std::deque<std::size_t>> queues(topology.cache_groups.size());
    // Each testable core enters exactly one queue, so every pass below places at least one core
    // and the loop ends. Groups {0,1,2} and {3,4} give 0, 3, 1, 4, 2: once a group runs out, the
    // remaining cores follow one another.
    for (const std::size_t core : testable) queues.at(topology.cores[core].cache_group).push_back(core);
    while (order.size() < testable.size()) {
      for (auto& queue : queues) {
        if (queue.empty()) continue;
        order.push_back(queue.front());
        queue.pop_front();
      }
    }
  }

  const std::size_t threads = std::max<std::size_t>(request.threads, 1);
  for (const std::size_t core : order) {
    Slot slot;
    slot.core = core;
    auto usable = usable_processors(topology, core);
    // Only ever shortens the list, to the first `threads` usable processors. With a minimum of one
    // thread and only testable cores here, the slot keeps at least one processor.
    usable.resize(std::min(usable.size(), threads));
    slot.pinned = std::move(usable);
    // Derived from the shortened list, so the masks name only processors that are really pinned.
    slot.affinity = platform::group_masks(slot.pinned);
    plan.slots.push_back(std::move(slot));
  }
  return plan;
}

}  // namespace zirtavo::cores
