/*
 * Picks a graphics adapter by type and checks a requested memory size against the allowed range
 * and the adapter's binding limit.
 */
#include <algorithm>

#include "render_gpu/graphics.hpp"

namespace zirtavo {

int adapter_rank(AdapterType type) {
  switch (type) {
    case AdapterType::discrete_gpu: return 3;
    case AdapterType::integrated_gpu: return 2;
    case AdapterType::virtual_gpu: return 1;
    case AdapterType::cpu:
    case AdapterType::other: return 0;
  }
  return 0;
}

// Empty when no adapter is admitted, as when the list holds only CPU adapters and the policy does
// not admit them.
std::optional<std::size_t> choose_adapter(std::span<const AdapterInfo> adapters, AdapterPolicy policy) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    if (adapters[i].type == AdapterType::cpu && policy != AdapterPolicy::admit_cpu_for_tests) continue;
    // ">=" keeps the last of equally ranked adapters.
    if (!chosen || adapter_rank(adapters[i].type) >= adapter_rank(adapters[*chosen].type)) chosen = i;
  }
  return chosen;
}

Result<void> check_vram_size(std::uint64_t mib) {
  if (mib == 0 || mib > max_vram_mib) return fail(std::string(vram_size_range_message));
  return {};
}

// Call check_vram_size first. The smaller limit decides: with a capacity of 134217728 bytes, 128
// MiB passes and 129 fails.
Result<void> check_buffer_capacity(std::uint64_t mib, const AdapterInfo& adapter) {
  const std::uint64_t capacity = std::min(adapter.max_storage_buffer_binding, max_vram_mib * 1048576);
  // The size was checked against the range first, so the product cannot overflow.
  if (mib * 1048576 > capacity) return fail(std::string(buffer_capacity_message));
  return {};
}

}  // namespace zirtavo
