// Host facts from /etc/os-release, /proc and /sys.

#include <sched.h>
#include <sys/utsname.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <tuple>

#include "core/detached_call.hpp"
#include "platform/host_facts.hpp"
#include "platform/linux/host_readers.hpp"
#include "platform/linux/system_files.hpp"

namespace zirtavo::platform {

namespace {

using namespace linux_files;

// A value of os-release: shell-like, optionally in double or single quotes, with backslash
// escapes inside double quotes.
std::string os_release_value(std::string_view raw) {
  // Trimming comes first so that the quotes, if any, are the outermost characters. The size checks
  // keep a lone quote character from counting as both ends of a pair.
  raw = trim(raw);
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return std::string(raw.substr(1, raw.size() - 2));
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
  raw = raw.substr(1, raw.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash is dropped and the character after it taken as it is, so a\"b becomes a"b. A
    // backslash in last place has nothing to escape and is kept.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value.push_back(raw[i]);
  }
  return value;
}

// The distribution's own name for itself, such as "Debian GNU/Linux 12 (bookworm)".
std::optional<std::string> distribution_name(const std::filesystem::path& root) {
  // The copy under usr/lib is consulted only when the one under etc cannot be read, not when that
  // one lacks a name.
  auto text = read_file(root / "etc/os-release");
  if (!text) text = read_file(root / "usr/lib/os-release");
  if (!text) return std::nullopt;
  std::string pretty, name, version;
  for_each_line(*text, [&](std::string_view line) {
    // Splitting at the first equals sign leaves later ones in the value. When a key is repeated,
    // its last line wins.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const auto key = trim(line.substr(0, equals));
    if (key == "PRETTY_NAME") pretty = os_release_value(line.substr(equals + 1));
    if (key == "NAME") name = os_release_value(line.substr(equals + 1));
    if (key == "VERSION") version = os_release_value(line.substr(equals + 1));
  });
  if (!pretty.empty()) return pretty;
  if (!name.empty() && !version.empty()) return name + " " + version;
  if (!name.empty()) return name;
  return std::nullopt;
}

// Counts the processors this process may be scheduled on. Zero means failure, which
// available_parallelism turns into an error.
std::size_t affinity_count() {
  // The mask grows until it holds every processor the kernel knows of.
  for (std::size_t processors = 1024; processors <= (1u << 20); processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set);
    const int status = sched_getaffinity(0, size, set);
    const int count = status == 0 ? CPU_COUNT_S(size, set) : 0;
    // Saved before CPU_FREE, which may change errno.
    const int error = errno;
    CPU_FREE(set);
    if (status == 0) return static_cast<std::size_t>(count);
    // EINVAL is the kernel's answer to a mask smaller than its own, so only then is a doubled size
    // worth trying: 1024, 2048 and so on up to 1048576. Other errors would not go away with more
    // room.
    if (error != EINVAL) return 0;
  }
  return 0;
}

// Answers each query by reading afresh under root_, so nothing is cached between calls. The
// affinity mask and the uname fallback come from the running kernel whatever the root is.
class LinuxHostFacts final : public HostFacts {
 public:
  LinuxHostFacts(std::filesystem::path root, SpaceQuery space, std::chrono::milliseconds deadline)
      : root_(std::move(root)), space_(std::move(space)), deadline_(deadline) {}

  // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64": the distribution, then the kernel.
  Result<std::string> os_version() const override {
    const auto distribution = distribution_name(root_);
    const auto release = read_line(root_ / "proc/sys/kernel/osrelease");
    const bool has_release = release && !release->empty();
    if (distribution && has_release) return *distribution + ", Linux " + *release;
    if (distribution) return *distribution;
    if (has_release) return "Linux " + *release;
    return fail("no os-release file and no kernel release under " + root_.string());
  }

  Result<std::string> host_name() const override {
    const auto path = root_ / "proc/sys/kernel/hostname";
    const auto name = read_line(path);
    if (!name || name->empty()) return fail("no host name in " + path.string());
    return *name;
  }

  std::string machine_architecture() const override {
    // The kernel names its architecture in this file since 5.4; older kernels answer uname.
    if (const auto arch = read_line(root_ / "proc/sys/kernel/arch"); arch && !arch->empty()) return *arch;
    struct utsname names {};
    if (::uname(&names) == 0) return names.machine;
    return std::string(build_architecture());
  }

  // Distinct (package, die, core) triples of the online processors.
  Result<std::uint64_t> physical_cores() const override {
    // The set merges hardware threads that share a core: two processors that both report package
    // 0, die 0, core 3 add one element. Core ids may repeat across packages, hence the triple.
    std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> cores;
    const auto cpus = root_ / "sys/devices/system/cpu";
    for (const auto& cpu : numbered_entries(cpus, "cpu")) {
      const auto topology = cpus / cpu.name / "topology";
      const auto package = read_line(topology / "physical_package_id");
      const auto core = read_line(topology / "core_id");
      // A processor that lacks either id is skipped rather than failing the whole count.
      if (!package || !core) continue;
      const auto die = read_line(topology / "die_id");
      // Parsed as signed so that an id of -1 is accepted; the cast turns it into one large value
      // that still works as a key.
      const auto package_id = parse_signed(*package);
      const auto core_id = parse_unsigned(*core);
      if (!package_id || !core_id) continue;
      // Without a readable die id the die counts as 0, which leaves package and core to tell cores
      // apart.
      const auto die_id = die ? parse_unsigned(*die) : std::optional<std::uint64_t>(0);
      cores.emplace(static_cast<std::uint64_t>(*package_id), die_id.value_or(0), *core_id);
    }
    if (!cores.empty()) return cores.size();

    // Without topology in /sys, /proc/cpuinfo gives each processor's package and core.
    const auto text = read_file(root_ / "proc/cpuinfo");
    if (!text) return fail("no processor topology under " + root_.string());
    std::optional<std::uint64_t> package;
    for_each_line(*text, [&](std::string_view line) {
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) return;
      const auto key = trim(line.substr(0, colon));
      const auto value = parse_unsigned(trim(line.substr(colon + 1)));
      // A new block forgets the previous package, so a block without a "physical id" cannot borrow
      // its neighbour's. This relies on "physical id" coming before "core id" within a block.
      if (key == "processor") package.reset();
      if (key == "physical id") package = value;
      if (key == "core id" && package && value) cores.emplace(*package, 0, *value);
    });
    if (cores.empty()) return fail("no processor topology under " + root_.string());
    return cores.size();
  }

  // Same measurement as volumes(), but the names of the volumes that did not answer are dropped.
  Result<std::vector<Disk>> disks() const override {
    auto list = read_disks(root_, space_, deadline_);
    if (!list) return fail(list.error());
    return std::move(list->disks);
  }
  Result<VolumeList> volumes() const override { return read_disks(root_, space_, deadline_); }

  Result<std::size_t> available_parallelism() const override {
    std::size_t count = affinity_count();
    if (count == 0) return fail("sched_getaffinity failed");
    // The quota can only lower the count: 8 allowed processors with a limit of 2 give 2, while a
    // limit of 16 leaves 8.
    if (const auto limit = cgroup_cpu_limit(root_)) count = std::min(count, *limit);
    return count;
  }

  // The DRM and PCI files are read on a thread of their own within the deadline: a device
  // that does not answer leaves the list empty, and while that read is stuck no other starts.
  std::vector<std::string> display_devices() const override {
    // The exchange tests and sets the flag in one step, so of two simultaneous callers only one
    // starts a read; the other gets an empty list at once.
    if (display_read_under_way_->exchange(true)) return {};
    // The thread may outlive both this call and this object, so it holds its own copy of the root
    // and a share of the flag instead of capturing this.
    auto call = DetachedCall<std::vector<std::string>>::start([root = root_, under_way = display_read_under_way_] {
      struct Ending {
        std::atomic<bool>& flag;
        ~Ending() { flag.store(false); }
      } ending{*under_way};
      // The flag is cleared when ending is destroyed, after the list has been built, and also if
      // the read throws.
      return drm_display_devices(root);
    });
    // No call was started, so no Ending will clear the flag; without this store every later query
    // would return an empty list.
    if (!call) {
      display_read_under_way_->store(false);
      return {};
    }
    return call->take_by(std::chrono::steady_clock::now() + display_deadline).value_or(std::vector<std::string>{});
  }

 private:
  // How long reading the display devices may take.
  static constexpr std::chrono::milliseconds display_deadline{2000};

  std::filesystem::path root_;
  SpaceQuery space_;
  // Limits the volume measurements only; display_devices has its own deadline.
  std::chrono::milliseconds deadline_;
  // Shared with the reading thread, so the flag stays valid if this object is destroyed while a
  // read is stuck.
  std::shared_ptr<std::atomic<bool>> display_read_under_way_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

// Reads nothing yet: an unusable root shows up only in the results of the later queries.
std::unique_ptr<HostFacts> open_host_facts(const std::filesystem::path& root, SpaceQuery space,
                                           std::chrono::milliseconds deadline) {
  return std::make_unique<LinuxHostFacts>(root, std::move(space), deadline);
}

}  // namespace zirtavo::platform
