#include "platform/thread_affinity.hpp"

#include <windows.h>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

Result<void> pin_current_thread(const std::vector<std::uint32_t>& processors) {
  const auto masks = group_masks(processors);
  if (masks.empty()) return fail("No logical processor to pin the thread to");
  if (masks.size() > 1) return fail("A thread runs in one processor group at a time");
  // SetThreadGroupAffinity rather than SetThreadAffinityMask: it names the
  // group, so a core of the second group of a machine with more than 64 logical
  // processors is reached too.
  GROUP_AFFINITY affinity{};
  affinity.Group = masks.front().group;
  affinity.Mask = static_cast<KAFFINITY>(masks.front().mask);
  if (!SetThreadGroupAffinity(GetCurrentThread(), &affinity, nullptr)) {
    return fail("SetThreadGroupAffinity failed: " + windows::last_error_text());
  }
  return {};
}

}  // namespace zirtavo::platform
