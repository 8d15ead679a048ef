/*
 * Builds a picture of the machine's processors from text files under a given root, mostly in /sys.
 * It first sorts the present processors into usable and excluded ones, then walks the online ones
 * to build cores, packages and cache groups. Cores therefore also cover processors that this
 * process may not run on. Small helpers turn a missing or unreadable file into an empty optional
 * or 0, so the main function picks a fallback at each step and fails only when it finds no
 * processor at all.
 */
#include "platform/cpu_topology.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/linux/system_files.hpp"

namespace zirtavo::platform {

namespace {

namespace fs = std::filesystem;
using linux_files::parse_signed;
using linux_files::read_line;
using linux_files::under;

constexpr std::string_view offline_reason = "hors ligne";
constexpr std::string_view not_allowed_reason = "non autorisé pour ce processus (masque d'affinité ou cpuset)";

// An unreadable file and an unparsable one both give nullopt, so callers need one test to choose
// their fallback.
std::optional<std::vector<std::uint32_t>> list_file(const fs::path& path) {
  const auto line = read_line(path);
  if (!line) return std::nullopt;
  auto list = parse_processor_list(*line);
  if (!list) return std::nullopt;
  return std::move(*list);
}

// A /sys number that may be -1 (no package or die is known): taken as 0.
std::uint32_t id_file(const fs::path& path) {
  const auto line = read_line(path);
  if (!line) return 0;
  const auto value = parse_signed(*line);
  if (!value || *value < 0) return 0;
  return static_cast<std::uint32_t>(*value);
}

// The processors sharing the processor's last-level cache: the data or unified
// cache of the highest level among cache/indexN.
std::optional<std::vector<std::uint32_t>> last_level_cache(const fs::path& cpu) {
  std::optional<std::vector<std::uint32_t>> best;
  std::uint64_t best_level = 0;
  for (const auto& entry : linux_files::numbered_entries(cpu / "cache", "index")) {
    const fs::path index = cpu / "cache" / entry.name;
    if (read_line(index / "type") == std::optional<std::string>("Instruction")) continue;
    const auto level_text = read_line(index / "level");
    const auto level = level_text ? linux_files::parse_unsigned(*level_text) : std::nullopt;
    // Levels may come in any order. With data level 1, then 2, then 3, best_level climbs 1, 2, 3
    // and the level 3 list is returned; at equal levels the later entry wins.
    if (!level || *level < best_level) continue;
    auto shared = list_file(index / "shared_cpu_list");
    // Skipping before best_level is raised keeps the best lower cache when a higher one has no
    // usable list. It also means a returned list is never empty.
    if (!shared || shared->empty()) continue;
    best_level = *level;
    best = std::move(shared);
  }
  return best;
}

// The processors the process may run on, as the kernel reports them (the
// affinity mask, which the cgroup cpuset already narrows).
std::optional<std::vector<std::uint32_t>> allowed_processors(const fs::path& root) {
  const auto status = linux_files::read_file(under(root, "/proc/self/status"));
  if (!status) return std::nullopt;
  std::optional<std::vector<std::uint32_t>> allowed;
  linux_files::for_each_line(*status, [&allowed](std::string_view line) {
    constexpr std::string_view key = "Cpus_allowed_list:";
    if (!line.starts_with(key)) return;
    auto list = parse_processor_list(linux_files::trim(line.substr(key.size())));
    // A list that does not parse leaves the result at nullopt, which the caller treats as no
    // restriction.
    if (list) allowed = std::move(*list);
  });
  return allowed;
}

// The binary search needs the list in ascending order; an unsorted one could miss a processor that
// is there.
bool contains(const std::vector<std::uint32_t>& sorted, std::uint32_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

}  // namespace

Result<CpuTopology> read_cpu_topology(const fs::path& root) {
  const fs::path base = under(root, "/sys/devices/system/cpu");
  std::vector<std::uint32_t> present;
  if (auto listed = list_file(base / "present")) {
    present = std::move(*listed);
  } else {
    for (const auto& entry : linux_files::numbered_entries(base, "cpu")) {
      present.push_back(static_cast<std::uint32_t>(entry.number));
    }
  }
  if (present.empty()) return fail("Aucun processeur logique n'est décrit sous " + base.string());
  // Without a readable online list, every present processor counts as online.
  const std::vector<std::uint32_t> online = list_file(base / "online").value_or(present);
  const auto allowed = allowed_processors(root);

  CpuTopology topology;
  for (const std::uint32_t processor : present) {
    // Offline is tested first, so a processor that is both offline and outside the allowed list is
    // reported as offline.
    if (!contains(online, processor)) {
      topology.excluded.push_back({processor, std::string(offline_reason)});
    } else if (allowed && !contains(*allowed, processor)) {
      topology.excluded.push_back({processor, std::string(not_allowed_reason)});
    } else {
      topology.usable.push_back(processor);
    }
  }

  // Cores are keyed by their list of sibling processors, which names a core
  // across packages and dies even where core ids repeat or skip.
  std::map<std::vector<std::uint32_t>, TopologyCore> cores;
  std::map<std::vector<std::uint32_t>, std::size_t> caches;
  std::set<std::uint32_t> packages;
  std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> core_caches;
  bool any_topology = false;
  for (const std::uint32_t processor : online) {
    const fs::path cpu = base / ("cpu" + std::to_string(processor));
    const fs::path layout = cpu / "topology";
    auto siblings = list_file(layout / "core_cpus_list");
    if (!siblings) siblings = list_file(layout / "thread_siblings_list");
    // A list that omits the processor itself is rejected, and the processor then stands as a core
    // of its own.
    if (siblings && !siblings->empty() && contains(*siblings, processor)) {
      any_topology = true;
    } else {
      siblings = std::vector<std::uint32_t>{processor};
    }
    const std::uint32_t package = id_file(layout / "physical_package_id");
    packages.insert(package);
    // Siblings share one entry: if processors 0 and 4 both list 0 and 4, processor 0 creates the
    // core and processor 4 finds it already there.
    auto [core, inserted] = cores.try_emplace(*siblings);
    if (inserted) {
      core->second.package = package;
      // The existence test matters because id_file gives 0 for a missing file, which would give
      // all such cores the same id.
      core->second.core_id = fs::exists(layout / "core_id") ? id_file(layout / "core_id") : processor;
      core->second.processors = *siblings;
    }
    // Without cache files, a package is taken as one cache group.
    auto shared = last_level_cache(cpu);
    // The empty list marks a processor without cache data; the grouping loop below replaces it
    // with the package's members.
    if (!shared) shared = std::vector<std::uint32_t>{};
    core_caches.emplace_back(*siblings, *shared);
  }
  topology.one_core_per_processor = !any_topology;
  topology.packages = packages.size();

  // Cache groups: the shared lists, or per package where a processor has none.
  std::map<std::vector<std::uint32_t>, std::vector<std::uint32_t>> group_of_core;
  std::map<std::uint32_t, std::vector<std::uint32_t>> package_members;
  for (const auto& [siblings, core] : cores) {
    for (const std::uint32_t p : siblings) package_members[core.package].push_back(p);
  }
  for (auto& [package, members] : package_members) std::sort(members.begin(), members.end());
  for (const auto& [siblings, shared] : core_caches) {
    // The first online processor of a core decides the cache group for the whole core.
    if (group_of_core.contains(siblings)) continue;
    group_of_core[siblings] = shared.empty() ? package_members[cores[siblings].package] : shared;
  }
  // The set merges cores that share a cache: four cores listing processors 0 to 7 yield one group.
  // No group is empty, since a package's members include the core's own siblings, so front() in
  // the sort below is valid.
  std::set<std::vector<std::uint32_t>> groups;
  for (const auto& [siblings, group] : group_of_core) groups.insert(group);
  topology.cache_groups.assign(groups.begin(), groups.end());
  std::sort(topology.cache_groups.begin(), topology.cache_groups.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });

  // Hybrid processors list their two kinds of cores as two PMU devices.
  const auto performance = list_file(under(root, "/sys/devices/cpu_core/cpus"));
  const auto efficient = list_file(under(root, "/sys/devices/cpu_atom/cpus"));
  // Both lists must be present and non-empty; otherwise each core keeps its default kind.
  const bool hybrid = performance && efficient && !performance->empty() && !efficient->empty();

  for (auto& [siblings, core] : cores) {
    const auto& group = group_of_core[siblings];
    // The group's position becomes its number, so the groups must be in final order by now. With
    // groups 0-3 and 4-7, a core on processor 4 gets 1.
    core.cache_group = static_cast<std::size_t>(
        std::find(topology.cache_groups.begin(), topology.cache_groups.end(), group) - topology.cache_groups.begin());
    if (hybrid) {
      // The core's first sibling decides for all of them, and a core missing from the performance
      // list counts as efficient.
      core.kind = contains(*performance, siblings.front()) ? CoreKind::performance : CoreKind::efficient;
    }
    topology.cores.push_back(std::move(core));
  }
  std::sort(topology.cores.begin(), topology.cores.end(),
            [](const TopologyCore& a, const TopologyCore& b) { return a.processors.front() < b.processors.front(); });
  return topology;
}

}  // namespace zirtavo::platform
