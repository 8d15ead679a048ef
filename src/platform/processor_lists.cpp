/*
 * Turns processor list text such as "0-3,8" into sorted, distinct numbers, and folds such numbers
 * into 64-bit masks, one per group of 64. The two public functions share no state, and the masks
 * accept their input in any order, repeats included.
 */
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/cpu_topology.hpp"
#include "platform/thread_affinity.hpp"

namespace zirtavo::platform {

namespace {

// The processor numbers a list may name: far above any machine, low enough that
// a hostile or broken file cannot make the reader allocate much.
constexpr std::uint32_t highest_processor = 65535;

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  // Parsing must consume the whole text, so "3x", a sign or an inner space is refused.
  if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != end || value > highest_processor) return std::nullopt;
  return value;
}

}  // namespace

Result<std::vector<std::uint32_t>> parse_processor_list(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::vector<std::uint32_t> processors;
  // A blank list is a valid answer with no processors, not an error.
  if (text.empty()) return processors;
  const auto refused = [&text] { return fail("Liste de processeurs illisible : \"" + std::string(text) + "\""); };
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const auto dash = item.find('-');
    const auto first = number(item.substr(0, dash));
    // Without a dash the item is a range of one; "1-2-3" fails because "2-3" is not a number.
    const auto last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
    if (!first || !last || *last < *first) return refused();
    for (std::uint32_t processor = *first; processor <= *last; ++processor) processors.push_back(processor);
    if (comma == std::string_view::npos) break;
    // After a trailing comma the rest is empty, so the next pass refuses the list.
    rest.remove_prefix(comma + 1);
  }
  std::sort(processors.begin(), processors.end());
  // std::unique drops only adjacent repeats, hence the sort first: "2,0-2" ends as 0, 1, 2.
  processors.erase(std::unique(processors.begin(), processors.end()), processors.end());
  return processors;
}

std::vector<GroupMask> group_masks(const std::vector<std::uint32_t>& processors) {
  std::vector<GroupMask> masks;
  for (const std::uint32_t processor : processors) {
    const auto group = static_cast<std::uint16_t>(processor / 64);
    auto found =
        std::find_if(masks.begin(), masks.end(), [group](const GroupMask& mask) { return mask.group == group; });
    if (found == masks.end()) {
      masks.push_back(GroupMask{group, 0});
      // push_back may move the elements, so the iterator is taken again.
      found = masks.end() - 1;
    }
    // Processor 70 is bit 6 of group 1; the 64-bit one keeps shifts past 31 valid.
    found->mask |= std::uint64_t{1} << (processor % 64);
  }
  std::sort(masks.begin(), masks.end(), [](const GroupMask& a, const GroupMask& b) { return a.group < b.group; });
  return masks;
}

}  // namespace zirtavo::platform
