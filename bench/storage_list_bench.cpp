// Directory listing in deep trees: the time to list a chain of 1,900 levels where every level
// holds a 10-byte file, the folder of the next level and three empty folders, so that folders
// are still pending far above the one being read. The listing should stay well under a second
// (it reads about 9,500 folders); a walk that reaches pending folders again by a chain of names
// from the top costs time in the square of the depth. bench/storage_list_vs_du.sh compares the
// listing of a wide real tree with du.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "storage/listing.hpp"

namespace {

using namespace zirtavo;

// Makes the chain under a fresh folder of /var/tmp, each level through the descriptor of the
// level above; the folder is removed when the benchmark ends.
class DeepChain {
 public:
  explicit DeepChain(int levels) {
    std::string pattern = "/var/tmp/zirtavo-bench-chain-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    root_ = pattern;
    int above = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels && above >= 0; ++level) {
      ::mkdirat(above, "d", 0755);
      const int here = ::openat(above, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(above);
      above = here;
      if (here < 0) break;
      const int file = ::openat(here, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (file >= 0) {
        if (::write(file, "0123456789", 10) != 10) made_ = false;
        ::close(file);
      }
      for (const char* sibling : {"a", "b", "c"}) ::mkdirat(here, (sibling + std::to_string(level)).c_str(), 0755);
    }
    made_ = made_ && above >= 0;
    if (above >= 0) ::close(above);
  }
  ~DeepChain() {
    // Removed from the bottom up through descriptors: the deepest paths are too long to name.
    if (root_.empty()) return;
    remove_below(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ::rmdir(root_.c_str());
  }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;

  bool made() const { return made_ && !root_.empty(); }
  const std::string& root() const { return root_; }

 private:
  // Empties the folder `top` (a descriptor it closes), one level at a time.
  static void remove_below(int top) {
    int current = top;
    int depth = 0;
    while (current >= 0) {
      ::unlinkat(current, "f", 0);
      for (const char* sibling : {"a", "b", "c"}) ::unlinkat(current, (sibling + std::to_string(depth - 1)).c_str(), AT_REMOVEDIR);
      const int child = ::openat(current, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child < 0) break;
      ::close(current);
      current = child;
      ++depth;
    }
    // Back up, removing each emptied level.
    while (depth > 0 && current >= 0) {
      const int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(current);
      current = parent;
      if (current >= 0) ::unlinkat(current, "d", AT_REMOVEDIR);
      --depth;
    }
    if (current >= 0) ::close(current);
  }

  std::string root_;
  bool made_ = true;
};

void BM_ListDeepChain(benchmark::State& state) {
  const DeepChain chain(static_cast<int>(state.range(0)));
  if (!chain.made()) {
    state.SkipWithError("cannot make the chain under /var/tmp");
    return;
  }
  for (auto _ : state) {
    const std::atomic<bool> cancel{false};
    auto listing = storage::list(chain.root(), cancel);
    if (!listing || listing->total_bytes != 10u * static_cast<std::uint64_t>(state.range(0))) {
      state.SkipWithError("the listing failed or counted a wrong total");
      return;
    }
    benchmark::DoNotOptimize(listing);
  }
}
BENCHMARK(BM_ListDeepChain)->Arg(250)->Arg(1900)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
