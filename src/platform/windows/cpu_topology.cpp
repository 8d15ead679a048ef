/*
 * Builds the processor layout from one walk over the system's variable-length records, which
 * yields cores, packages and level-3 caches as sorted lists of processor numbers. A core is then
 * joined to the package and the cache group whose list holds its first processor. Those lookups
 * are binary searches, so the lists must be sorted before the join. A last pass splits the cores'
 * processors into usable and excluded ones by the process's affinity mask.
 */
#include "platform/cpu_topology.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <set>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

namespace {

// Numbers are global: 64 for each group plus the bit, so bit 3 of group 1 is processor 67. The
// result is appended, which lets a caller gather several groups into one list. Widening the mask
// keeps shifts up to 63 defined where KAFFINITY has 32 bits.
void add_mask(std::vector<std::uint32_t>& processors, WORD group, KAFFINITY mask) {
  for (std::uint32_t bit = 0; bit < 64; ++bit) {
    if ((static_cast<std::uint64_t>(mask) >> bit) & 1u)
      processors.push_back(static_cast<std::uint32_t>(group) * 64 + bit);
  }
}

// The core's efficiency class (higher is faster), the byte after Flags.
// mingw-w64's header predates the field and still calls that byte Reserved[0].
BYTE efficiency_class(const PROCESSOR_RELATIONSHIP& relation) {
  static_assert(offsetof(PROCESSOR_RELATIONSHIP, Reserved) == 1);
  return relation.Reserved[0];
}

// The first call, without a buffer, is expected to fail and give the size needed; any other
// outcome is an error.
Result<std::vector<std::byte>> processor_information() {
  DWORD length = 0;
  GetLogicalProcessorInformationEx(RelationAll, nullptr, &length);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0) return fail(windows::last_error_text());
  std::vector<std::byte> buffer(length);
  auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (!GetLogicalProcessorInformationEx(RelationAll, first, &length)) return fail(windows::last_error_text());
  // Cut to the bytes really written, since the walk over the records stops at the buffer's size.
  buffer.resize(length);
  return buffer;
}

}  // namespace

Result<CpuTopology> read_cpu_topology(const std::filesystem::path&) {
  auto buffer = processor_information();
  if (!buffer) return fail("GetLogicalProcessorInformationEx failed: " + buffer.error());

  struct RawCore {
    std::vector<std::uint32_t> processors;
    BYTE efficiency = 0;
    std::uint32_t package = 0;
  };
  std::vector<RawCore> cores;
  std::vector<std::vector<std::uint32_t>> packages;
  std::vector<std::vector<std::uint32_t>> caches;
  for (std::size_t offset = 0; offset + sizeof(DWORD) * 2 <= buffer->size();) {
    const auto* record = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer->data() + offset);
    // A size of zero would keep the loop on the same record for good, and one past the end would
    // read outside the buffer.
    if (record->Size == 0 || offset + record->Size > buffer->size()) break;
    if (record->Relationship == RelationProcessorCore || record->Relationship == RelationProcessorPackage) {
      std::vector<std::uint32_t> processors;
      const PROCESSOR_RELATIONSHIP& relation = record->Processor;
      for (WORD index = 0; index < relation.GroupCount; ++index) {
        add_mask(processors, relation.GroupMask[index].Group, relation.GroupMask[index].Mask);
      }
      std::sort(processors.begin(), processors.end());
      // An empty list is dropped here because the later sorting and lookups call front() on each
      // one.
      if (!processors.empty()) {
        if (record->Relationship == RelationProcessorCore) {
          cores.push_back(RawCore{std::move(processors), efficiency_class(relation), 0});
        } else {
          packages.push_back(std::move(processors));
        }
      }
    } else if (record->Relationship == RelationCache && record->Cache.Level == 3 &&
               record->Cache.Type != CacheInstruction) {
      std::vector<std::uint32_t> processors;
      add_mask(processors, record->Cache.GroupMask.Group, record->Cache.GroupMask.Mask);
      std::sort(processors.begin(), processors.end());
      if (!processors.empty()) caches.push_back(std::move(processors));
    }
    offset += record->Size;
  }
  if (cores.empty()) return fail("the system reported no processor core");

  CpuTopology topology;
  // At least one, so that per_package_index has a slot even when no package was reported.
  topology.packages = std::max<std::size_t>(packages.size(), 1);
  // Without a level-3 cache, each package is one group.
  if (caches.empty()) caches = packages;
  // Identical lists share their first processor, so sorting by it brings them together for unique,
  // which only drops neighbours.
  std::sort(caches.begin(), caches.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  caches.erase(std::unique(caches.begin(), caches.end()), caches.end());
  topology.cache_groups = caches;

  std::set<BYTE> classes;
  for (const RawCore& core : cores) classes.insert(core.efficiency);
  const BYTE fastest = *classes.rbegin();
  // This order decides the core ids: cores starting at 0 and 2 in one package and at 64 and 66 in
  // another get 0, 1, 0, 1.
  std::sort(cores.begin(), cores.end(),
            [](const RawCore& a, const RawCore& b) { return a.processors.front() < b.processors.front(); });
  std::vector<std::uint32_t> per_package_index(topology.packages, 0);
  for (const RawCore& raw : cores) {
    TopologyCore core;
    core.processors = raw.processors;
    for (std::size_t index = 0; index < packages.size(); ++index) {
      if (std::binary_search(packages[index].begin(), packages[index].end(), raw.processors.front())) {
        core.package = static_cast<std::uint32_t>(index);
      }
    }
    // Windows gives no core id: the core's rank within its package stands for
    // it.
    core.core_id = per_package_index[core.package]++;
    // Only the highest class counts as performance: of classes 0, 1 and 2, both 0 and 1 are
    // efficient. With a single class the kind keeps its default.
    if (classes.size() > 1) core.kind = raw.efficiency == fastest ? CoreKind::performance : CoreKind::efficient;
    for (std::size_t index = 0; index < topology.cache_groups.size(); ++index) {
      const auto& group = topology.cache_groups[index];
      if (std::binary_search(group.begin(), group.end(), raw.processors.front())) core.cache_group = index;
    }
    topology.cores.push_back(std::move(core));
  }

  // A process of a single group is held to its affinity mask in that group; the
  // processors of the other groups stay open to a thread that names them.
  USHORT group_count = 1;
  USHORT groups[1] = {0};
  // The array has room for one group, so the call fails for a process spanning several; no mask is
  // then applied and every processor is usable.
  const bool one_group = GetProcessGroupAffinity(GetCurrentProcess(), &group_count, groups) != 0;
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  const bool have_mask = one_group && GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0;
  for (const TopologyCore& core : topology.cores) {
    for (const std::uint32_t processor : core.processors) {
      const bool in_group = processor / 64 == groups[0];
      // With mask 0xF in group 0, processor 2 is usable, 5 is excluded, and 70 (group 1) is usable
      // without a look at the mask.
      if (have_mask && in_group && ((static_cast<std::uint64_t>(process_mask) >> (processor % 64)) & 1u) == 0) {
        topology.excluded.push_back({processor, "non autorisé pour ce processus (masque d'affinité)"});
      } else {
        topology.usable.push_back(processor);
      }
    }
  }
  // Cores were visited by first processor, but their threads can interleave: cores {0, 4} and {1,
  // 5} give 0, 4, 1, 5.
  std::sort(topology.usable.begin(), topology.usable.end());
  std::sort(topology.excluded.begin(), topology.excluded.end(),
            [](const ExcludedProcessor& a, const ExcludedProcessor& b) { return a.processor < b.processor; });
  return topology;
}

}  // namespace zirtavo::platform
