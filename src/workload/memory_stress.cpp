#include "workload/memory_stress.hpp"

#include <immintrin.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/thread_start.hpp"
#include "platform/processor_number.hpp"
#include "platform/random.hpp"
#include "platform/thread_name.hpp"
#include "workload/pattern.hpp"

namespace zirtavo::workload {

namespace {

using Clock = std::chrono::steady_clock;

// A slice is a whole number of 2 MiB (the huge page size), so its halves are
// whole MiB.
constexpr std::uint64_t slice_granule = 2 * bytes_per_mib;
// The unit in which each sweep looks at the stop flag and the release request
// and counts.
constexpr std::size_t chunk_words = words_per_mib;
// The block copy checksums blocks of 64 KiB.
constexpr std::size_t block_words = 8192;
constexpr auto reread_pause = std::chrono::milliseconds(1);
// Preparation brings pages in this much at a time, looking at the available memory between.
constexpr std::size_t touch_piece = 256 * bytes_per_mib;
constexpr std::uint64_t all_ones = ~std::uint64_t{0};

// --- The words each phase writes
// -----------------------------------------------------------

// The generator's word for counter c = seed + index × K: three xorshift steps,
// each one invertible, so distinct indices give distinct words within a pass.
[[gnu::always_inline]] inline std::uint64_t mixed(std::uint64_t c) {
  c ^= c >> 31;
  c ^= c << 17;
  c ^= c >> 23;
  return c;
}

[[gnu::always_inline]] inline std::uint64_t walking_word(std::uint64_t shift, std::uint64_t mask) {
  return (std::uint64_t{1} << (shift & 63)) ^ mask;
}

// --- Hot loops, built once for any x86-64 and once for AVX2
// ---------------------------------
//
// Each is a plain loop that GCC vectorises at -O3; the wrappers below compile
// the same body with AVX2 enabled and pick one at run time. Differences are
// gathered with OR, so a chunk that verifies costs one test at its end.

// Walking words repeat every 64 words: the sweeps copy and compare a window of
// a 128-word table, which vectorises where a shift by a per-word amount does
// not.
constexpr std::size_t walking_period = 64;

[[gnu::always_inline]] inline void fill_walking_body(std::uint64_t* w, std::size_t n, const std::uint64_t* window) {
  for (std::size_t b = 0; b < n; b += walking_period) {
    for (std::size_t j = 0; j < walking_period; ++j) w[b + j] = window[j];
  }
}

[[gnu::always_inline]] inline std::uint64_t differ_walking_body(const std::uint64_t* w, std::size_t n,
                                                                const std::uint64_t* window) {
  std::uint64_t d = 0;
  for (std::size_t b = 0; b < n; b += walking_period) {
    for (std::size_t j = 0; j < walking_period; ++j) d |= w[b + j] ^ window[j];
  }
  return d;
}

[[gnu::always_inline]] inline void fill_random_body(std::uint64_t* w, std::size_t n, std::uint64_t c) {
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = mixed(c);
    c += pattern_step;
  }
}

[[gnu::always_inline]] inline std::uint64_t differ_random_body(const std::uint64_t* w, std::size_t n, std::uint64_t c) {
  std::uint64_t d = 0;
  for (std::size_t i = 0; i < n; ++i) {
    d |= w[i] ^ mixed(c);
    c += pattern_step;
  }
  return d;
}

// The moving inversion and the block copy read, then write, a step of 64 words
// (eight cache lines) at a time: the expected words of the step are generated
// first, so every loop below is a plain vector loop.
constexpr std::size_t step_words = 64;

// One step of the moving inversion: the words must be the generator's XOR `in`;
// they are compared, then the generator's XOR NOT `in` are written. Returns the
// differences, and writes nothing when there are some (the caller records them
// first).
[[gnu::always_inline]] inline std::uint64_t invert_step(std::uint64_t* w, std::uint64_t c, std::uint64_t in) {
  std::uint64_t e[step_words];
  for (std::size_t j = 0; j < step_words; ++j) {
    e[j] = mixed(c) ^ in;
    c += pattern_step;
  }
  std::uint64_t d = 0;
  for (std::size_t j = 0; j < step_words; ++j) d |= w[j] ^ e[j];
  if (d != 0) return d;
  for (std::size_t j = 0; j < step_words; ++j) w[j] = ~e[j];
  return 0;
}

// Ascending sweep over whole steps from `first`; returns the first step (word
// index) with a difference, left unwritten, or n.
[[gnu::always_inline]] inline std::size_t invert_up_body(std::uint64_t* w, std::size_t first, std::size_t n,
                                                         std::uint64_t c0, std::uint64_t in) {
  for (std::size_t i = first; i < n; i += step_words) {
    if (invert_step(w + i, c0 + i * pattern_step, in) != 0) return i;
  }
  return n;
}

// Descending sweep over the steps below `end`; returns the step with a
// difference, or n.
[[gnu::always_inline]] inline std::size_t invert_down_body(std::uint64_t* w, std::size_t end, std::size_t n,
                                                           std::uint64_t c0, std::uint64_t in) {
  for (std::size_t i = end; i >= step_words;) {
    i -= step_words;
    if (invert_step(w + i, c0 + i * pattern_step, in) != 0) return i;
  }
  return n;
}

// A position-weighted checksum of a block: eight running sums and eight sums of
// those, so that a change anywhere, or two changes that cancel in a plain sum,
// still shows.
struct Checksum {
  static constexpr std::size_t lanes = 8;
  std::uint64_t sum[lanes] = {};
  std::uint64_t weighted[lanes] = {};
  [[gnu::always_inline]] void add(const std::uint64_t* w, std::size_t n) {
    for (std::size_t i = 0; i < n; i += lanes) {
      for (std::size_t j = 0; j < lanes; ++j) {
        sum[j] += w[i + j];
        weighted[j] += sum[j];
      }
    }
  }
  std::uint64_t value() const {
    std::uint64_t v = 0;
    for (std::size_t j = 0; j < lanes; ++j) v = (v ^ sum[j]) * pattern_step + weighted[j];
    return v;
  }
};

[[gnu::always_inline]] inline std::uint64_t checksum_body(const std::uint64_t* w, std::size_t n) {
  Checksum sum;
  sum.add(w, n);
  return sum.value();
}

// One step of the block copy: both halves' words verified against the
// generator's, then swapped, each checksummed as read. Returns the differences;
// nothing is swapped when there are some.
[[gnu::always_inline]] inline std::uint64_t swap_step(std::uint64_t* low, std::uint64_t* high, std::uint64_t c_low,
                                                      std::uint64_t c_high, Checksum& sum_low, Checksum& sum_high) {
  std::uint64_t e_low[step_words];
  std::uint64_t e_high[step_words];
  for (std::size_t j = 0; j < step_words; ++j) {
    e_low[j] = mixed(c_low);
    e_high[j] = mixed(c_high);
    c_low += pattern_step;
    c_high += pattern_step;
  }
  std::uint64_t d = 0;
  for (std::size_t j = 0; j < step_words; ++j) d |= (low[j] ^ e_low[j]) | (high[j] ^ e_high[j]);
  if (d != 0) return d;
  sum_low.add(low, step_words);
  sum_high.add(high, step_words);
  for (std::size_t j = 0; j < step_words; ++j) {
    low[j] = e_high[j];
    high[j] = e_low[j];
  }
  return 0;
}

[[gnu::always_inline]] inline std::size_t swap_body(std::uint64_t* low, std::uint64_t* high, std::size_t first,
                                                    std::size_t n, std::uint64_t c_low, std::uint64_t c_high,
                                                    Checksum& sum_low, Checksum& sum_high) {
  for (std::size_t i = first; i < n; i += step_words) {
    if (swap_step(low + i, high + i, c_low + i * pattern_step, c_high + i * pattern_step, sum_low, sum_high) != 0) {
      return i;
    }
  }
  return n;
}

#define ZIRTAVO_STRESS_KERNELS(suffix, attributes)                                                                  \
  attributes void fill_walking_##suffix(std::uint64_t* w, std::size_t n, const std::uint64_t* window) {             \
    fill_walking_body(w, n, window);                                                                                \
  }                                                                                                                 \
  attributes std::uint64_t differ_walking_##suffix(const std::uint64_t* w, std::size_t n,                           \
                                                   const std::uint64_t* window) {                                   \
    return differ_walking_body(w, n, window);                                                                       \
  }                                                                                                                 \
  attributes void fill_random_##suffix(std::uint64_t* w, std::size_t n, std::uint64_t c) {                          \
    fill_random_body(w, n, c);                                                                                      \
  }                                                                                                                 \
  attributes std::uint64_t differ_random_##suffix(const std::uint64_t* w, std::size_t n, std::uint64_t c) {         \
    return differ_random_body(w, n, c);                                                                             \
  }                                                                                                                 \
  attributes std::size_t invert_up_##suffix(std::uint64_t* w, std::size_t first, std::size_t n, std::uint64_t c0,   \
                                            std::uint64_t in) {                                                     \
    return invert_up_body(w, first, n, c0, in);                                                                     \
  }                                                                                                                 \
  attributes std::size_t invert_down_##suffix(std::uint64_t* w, std::size_t end, std::size_t n, std::uint64_t c0,   \
                                              std::uint64_t in) {                                                   \
    return invert_down_body(w, end, n, c0, in);                                                                     \
  }                                                                                                                 \
  attributes std::uint64_t checksum_##suffix(const std::uint64_t* w, std::size_t n) { return checksum_body(w, n); } \
  attributes std::size_t swap_##suffix(std::uint64_t* low, std::uint64_t* high, std::size_t first, std::size_t n,   \
                                       std::uint64_t c_low, std::uint64_t c_high, Checksum& sum_low,                \
                                       Checksum& sum_high) {                                                        \
    return swap_body(low, high, first, n, c_low, c_high, sum_low, sum_high);                                        \
  }

// The two builds of the same bodies; a function template cannot carry a target
// attribute per instance, which is why this one macro writes them.
ZIRTAVO_STRESS_KERNELS(portable, )
ZIRTAVO_STRESS_KERNELS(avx2, [[maybe_unused]] __attribute__((target("avx2"))))
#undef ZIRTAVO_STRESS_KERNELS

// The AVX2 writes of the two phases that write a whole slice before reading it:
// streaming stores, which skip reading each line before overwriting it, as the
// address pattern's do. Their spans are whole chunks of 32-byte-aligned memory.
__attribute__((target("avx2"))) void stream_walking_avx2(std::uint64_t* w, std::size_t n, const std::uint64_t* window) {
  __m256i v[walking_period / 4];
  for (std::size_t k = 0; k < walking_period / 4; ++k) {
    v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 4 * k));
  }
  auto* out = reinterpret_cast<__m256i*>(w);
  for (std::size_t b = 0; b < n; b += walking_period, out += walking_period / 4) {
    for (std::size_t k = 0; k < walking_period / 4; ++k) _mm256_stream_si256(out + k, v[k]);
  }
  _mm_sfence();
}

__attribute__((target("avx2"))) __m256i mixed_avx2(__m256i c) {
  c = _mm256_xor_si256(c, _mm256_srli_epi64(c, 31));
  c = _mm256_xor_si256(c, _mm256_slli_epi64(c, 17));
  return _mm256_xor_si256(c, _mm256_srli_epi64(c, 23));
}

__attribute__((target("avx2"))) void stream_random_avx2(std::uint64_t* w, std::size_t n, std::uint64_t c) {
  const auto lane = [c](std::uint64_t j) { return static_cast<long long>(c + j * pattern_step); };
  __m256i c0 = _mm256_setr_epi64x(lane(0), lane(1), lane(2), lane(3));
  __m256i c1 = _mm256_setr_epi64x(lane(4), lane(5), lane(6), lane(7));
  const __m256i step = _mm256_set1_epi64x(static_cast<long long>(8 * pattern_step));
  auto* out = reinterpret_cast<__m256i*>(w);
  for (std::size_t i = 0; i < n; i += 8, out += 2) {
    _mm256_stream_si256(out, mixed_avx2(c0));
    _mm256_stream_si256(out + 1, mixed_avx2(c1));
    c0 = _mm256_add_epi64(c0, step);
    c1 = _mm256_add_epi64(c1, step);
  }
  _mm_sfence();
}

// The kernels this processor runs.
struct Kernels {
  void (*fill_walking)(std::uint64_t*, std::size_t, const std::uint64_t*);
  std::uint64_t (*differ_walking)(const std::uint64_t*, std::size_t, const std::uint64_t*);
  void (*fill_random)(std::uint64_t*, std::size_t, std::uint64_t);
  std::uint64_t (*differ_random)(const std::uint64_t*, std::size_t, std::uint64_t);
  std::size_t (*invert_up)(std::uint64_t*, std::size_t, std::size_t, std::uint64_t, std::uint64_t);
  std::size_t (*invert_down)(std::uint64_t*, std::size_t, std::size_t, std::uint64_t, std::uint64_t);
  std::uint64_t (*checksum)(const std::uint64_t*, std::size_t);
  std::size_t (*swap)(std::uint64_t*, std::uint64_t*, std::size_t, std::size_t, std::uint64_t, std::uint64_t, Checksum&,
                      Checksum&);
};

Kernels pick_kernels() {
  if (__builtin_cpu_supports("avx2")) {
    return {stream_walking_avx2, differ_walking_avx2, stream_random_avx2, differ_random_avx2,
            invert_up_avx2,      invert_down_avx2,    checksum_avx2,      swap_avx2};
  }
  return {fill_walking_portable, differ_walking_portable, fill_random_portable, differ_random_portable,
          invert_up_portable,    invert_down_portable,    checksum_portable,    swap_portable};
}

std::uint64_t read_word(const std::uint64_t& word) { return *static_cast<const volatile std::uint64_t*>(&word); }

// A barrier that threads pass again and again, the last one to arrive running
// `step` before the others leave. A mutex and a condition variable, as
// StartLine explains.
class PhaseGate {
 public:
  PhaseGate(std::size_t parties, std::function<void()> step) : parties_(parties), step_(std::move(step)) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = generation_;
    if (++arrived_ == parties_) {
      step_();
      arrived_ = 0;
      ++generation_;
      passed_.notify_all();
      return;
    }
    passed_.wait(lock, [&] { return generation_ != generation; });
  }
  // Parties that will never come (their threads did not start) stop counting.
  void drop_parties(std::size_t parties) {
    std::unique_lock lock(mutex_);
    parties_ -= std::min(parties, parties_);
    if (arrived_ > 0 && arrived_ >= parties_) {
      step_();
      arrived_ = 0;
      ++generation_;
      passed_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable passed_;
  std::size_t parties_;
  std::size_t arrived_ = 0;
  std::uint64_t generation_ = 0;
  std::function<void()> step_;
};

}  // namespace

// One thread's part of the test memory.
struct StressSlice {
  platform::MemoryRegion region;
  // The slice's first word in the test's memory, which every pattern is
  // computed from.
  std::uint64_t first_word = 0;
  std::size_t words = 0;
  // Held by the slice's worker while it runs a phase on it, and by the watch to
  // give it back.
  std::mutex mutex;
  std::atomic<bool> release_requested{false};
  bool released = false;
  bool covered = false;
  // Whether the slice was held since the start of the pass in progress.
  bool held_this_pass = true;
  // The block copy's expected checksums: the low half's blocks, then the high
  // half's.
  std::vector<std::uint64_t> checksums;
};

struct MemoryStress::State {
  MemoryStressPlan plan;
  std::vector<std::unique_ptr<StressSlice>> slices;
  std::uint64_t slice_bytes = 0;
  std::optional<std::string> lock_refusal;
  bool locked = false;
  bool huge_pages = false;
  MemoryStressRecord record;
};

MemoryStress::MemoryStress(std::unique_ptr<State> state) : state_(std::move(state)) {}
MemoryStress::MemoryStress(MemoryStress&&) noexcept = default;
MemoryStress& MemoryStress::operator=(MemoryStress&&) noexcept = default;
MemoryStress::~MemoryStress() = default;

std::uint64_t MemoryStress::bytes() const { return state_->slice_bytes * state_->slices.size(); }
std::uint64_t MemoryStress::slice_bytes() const { return state_->slice_bytes; }
std::size_t MemoryStress::threads() const { return state_->slices.size(); }
bool MemoryStress::locked() const { return state_->locked; }
const std::optional<std::string>& MemoryStress::lock_refusal() const { return state_->lock_refusal; }
bool MemoryStress::huge_pages_advised() const { return state_->huge_pages; }
std::uint64_t MemoryStress::minimum() const { return bytes() * stress_phases.size(); }
const MemoryStressRecord& MemoryStress::record() const { return state_->record; }

std::vector<const void*> MemoryStress::slice_addresses() const {
  std::vector<const void*> addresses;
  for (const auto& slice : state_->slices) addresses.push_back(slice->region.words().data());
  return addresses;
}

Result<MemoryStress> MemoryStress::prepare(const MemoryStressPlan& plan) {
  if (plan.threads == 0) return fail("The memory stress test needs at least one thread");
  const std::uint64_t slice_bytes = plan.bytes / plan.threads / slice_granule * slice_granule;
  if (slice_bytes == 0) {
    return fail("Not enough memory for the memory stress test: " + std::to_string(plan.bytes / bytes_per_mib) +
                " MiB for " + std::to_string(plan.threads) + " threads (at least 2 MiB each)");
  }
  auto state = std::make_unique<State>();
  state->plan = plan;
  state->slice_bytes = slice_bytes;
  for (std::size_t index = 0; index < plan.threads; ++index) {
    auto region = platform::MemoryRegion::reserve(static_cast<std::size_t>(slice_bytes));
    if (!region) return fail("memory allocation failed: " + region.error());
    auto slice = std::make_unique<StressSlice>();
    slice->region = std::move(*region);
    slice->first_word = index * (slice_bytes / sizeof(std::uint64_t));
    slice->words = static_cast<std::size_t>(slice_bytes / sizeof(std::uint64_t));
    slice->checksums.assign(slice->words / block_words, 0);
    state->slices.push_back(std::move(slice));
  }

  // Each slice's pages come in on a thread of their own, locked where allowed, else written,
  // a piece at a time: when the available memory falls below the floor meanwhile, the slice
  // stops there and is given back before the test starts.
  const std::uint64_t floor = memory_floor_bytes(plan.total_memory_bytes);
  // The reader is asked by one thread at a time.
  std::mutex reading;
  const auto memory_low = [&plan, &reading, floor] {
    if (!plan.available_memory) return false;
    std::lock_guard lock(reading);
    const auto available = plan.available_memory();
    return available && *available < floor;
  };
  std::vector<std::optional<std::string>> refusals(plan.threads);
  std::vector<char> complete(plan.threads, 0);
  {
    std::vector<std::thread> touching;
    for (std::size_t index = 0; index < plan.threads; ++index) {
      auto started = start_thread([&, index] {
        StressSlice& slice = *state->slices[index];
        const auto words = slice.region.words();
        const std::size_t bytes = words.size_bytes();
        bool locking = plan.lock;
        if (!plan.lock) refusals[index] = "";
        for (std::size_t offset = 0; offset < bytes; offset += touch_piece) {
          if (memory_low()) return;
          const std::size_t piece = std::min<std::size_t>(touch_piece, bytes - offset);
          if (locking) {
            auto locked = slice.region.lock(offset, piece);
            if (locked) continue;
            refusals[index] = locked.error();
            locking = false;
          }
          std::memset(reinterpret_cast<char*>(words.data()) + offset, 0, piece);
        }
        complete[index] = 1;
      });
      if (!started) {
        for (auto& thread : touching) thread.join();
        return fail(started.error());
      }
      touching.push_back(std::move(*started));
    }
    for (auto& thread : touching) thread.join();
  }
  // The slices that could not be brought in go back now; the others close up.
  std::vector<std::unique_ptr<StressSlice>> kept;
  std::vector<std::optional<std::string>> kept_refusals;
  for (std::size_t index = 0; index < plan.threads; ++index) {
    if (!complete[index]) continue;
    state->slices[index]->first_word = kept.size() * (slice_bytes / sizeof(std::uint64_t));
    kept.push_back(std::move(state->slices[index]));
    kept_refusals.push_back(refusals[index]);
  }
  state->slices = std::move(kept);
  refusals = std::move(kept_refusals);
  if (state->slices.empty()) {
    return fail("The available memory fell below " + std::to_string(floor / bytes_per_mib) +
                " MiB while the test's memory was being reserved");
  }
  state->locked = true;
  state->huge_pages = true;
  for (std::size_t index = 0; index < state->slices.size(); ++index) {
    if (refusals[index]) {
      state->locked = false;
      if (!state->lock_refusal && !refusals[index]->empty()) state->lock_refusal = refusals[index];
    }
    if (!state->slices[index]->region.huge_pages_advised()) state->huge_pages = false;
  }
  if (!plan.lock) state->lock_refusal = "Locking was not asked for";
  state->record.reserved_bytes = slice_bytes * state->slices.size();
  return MemoryStress(std::move(state));
}

namespace {

// The words a phase leaves in a slice, by index in the test's memory.
struct PassValues {
  std::uint64_t pass = 1;
  std::uint64_t seed = 0;

  std::uint64_t walking_shift(std::uint64_t global) const { return global + pass; }
  std::uint64_t random_counter(std::uint64_t global) const { return seed + global * pattern_step; }
  std::uint64_t random_word(std::uint64_t global) const { return mixed(random_counter(global)); }
};

// One run of the passes: the workers, the gate that keeps them in step, the
// watch.
class StressRun {
 public:
  StressRun(MemoryStressRecord& record, std::vector<std::unique_ptr<StressSlice>>& slices, const MemoryStressPlan& plan,
            WorkControl& control, const MemoryStressFaults& faults)
      : record_(record),
        slices_(slices),
        plan_(plan),
        control_(control),
        faults_(faults),
        kernels_(pick_kernels()),
        gate_(slices.size(), [this] { next_step(); }) {}

  Result<void> run() {
    start_ = Clock::now();
    values_.seed = seed_for(1);
    phase_started_ = start_;
    std::thread watch;
    if (plan_.available_memory) {
      auto started = start_thread([this] { watch_memory(); });
      if (!started) return fail(started.error());
      watch = std::move(*started);
    }
    std::vector<std::thread> workers;
    std::optional<Message> start_failure;
    for (std::size_t index = 0; index < slices_.size(); ++index) {
      auto started = start_thread([this, index] {
        platform::set_current_thread_name("ram-" + std::to_string(index));
        work(static_cast<std::uint32_t>(index));
      });
      if (!started) {
        start_failure = started.error();
        break;
      }
      workers.push_back(std::move(*started));
    }
    if (start_failure) {
      // The workers that started end at the gate once the missing ones no
      // longer count.
      control_.request_stop();
      gate_.drop_parties(slices_.size() - workers.size());
    }
    for (auto& worker : workers) worker.join();
    {
      std::lock_guard lock(watch_mutex_);
      finished_ = true;
    }
    watch_wake_.notify_all();
    if (watch.joinable()) watch.join();
    for (auto& slice : slices_) {
      std::lock_guard lock(slice->mutex);
      if (!slice->released) record_.held_bytes_at_end += slice->region.bytes();
      if (slice->covered) record_.covered_bytes += slice_size();
      slice->region.release();
      slice->released = true;
    }
    if (start_failure) return fail(*start_failure);
    if (record_.error_count > 0) return fail(error_message());
    return {};
  }

 private:
  std::uint64_t slice_size() const { return slices_.front()->words * sizeof(std::uint64_t); }

  std::uint64_t seed_for(std::uint64_t pass) const {
    if (faults_.seed) return faults_.seed(pass);
    std::uint64_t seed = 0;
    if (!platform::fill_random(std::as_writable_bytes(std::span(&seed, 1)))) {
      seed = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) * pattern_step;
    }
    return seed;
  }

  std::uint64_t elapsed_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
  }

  std::string error_message() const {
    const std::string first = record_.errors.empty()
                                  ? std::string()
                                  : "; the first at test memory byte " + std::to_string(record_.errors.front().offset);
    if (record_.error_cap_reached) {
      return "Memory stress stopped after more than " + std::to_string(stress_error_cap) + " errors (" +
             std::to_string(record_.error_count) + " wrong words)" + first;
    }
    return "Memory stress found " + std::to_string(record_.error_count) +
           (record_.error_count == 1 ? " wrong word" : " wrong words") + first;
  }

  // --- Stepping
  // ----------------------------------------------------------------------------

  // Run by the last worker to reach the gate, the others waiting: closes the
  // phase that ended and opens the next one, or ends the run.
  void next_step() {
    const auto now = Clock::now();
    if (!started_) {
      started_ = true;
      phase_started_ = now;
      done_ = control_.stopping();
      if (!done_) tell_phase();
      return;
    }
    StressPhaseWork& work = record_.phases[phase_index_];
    work.nanoseconds +=
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - phase_started_).count());
    work.verified_bytes += phase_verified_.exchange(0);
    if (!phase_aborted_) {
      ++phase_index_;
      if (phase_index_ == stress_phases.size()) {
        bool any = false;
        for (auto& slice : slices_) {
          std::lock_guard lock(slice->mutex);
          if (!slice->released && slice->held_this_pass) {
            slice->covered = true;
            any = true;
          }
          slice->held_this_pass = !slice->released;
        }
        if (any) {
          ++record_.passes;
          tell_pass_end();
        }
        phase_index_ = 0;
        ++values_.pass;
        values_.seed = seed_for(values_.pass);
        if (plan_.passes && record_.passes >= *plan_.passes) done_ = true;
      }
    }
    phase_aborted_ = false;
    bool held = false;
    for (auto& slice : slices_) held = held || !slice->release_requested.load();
    if (control_.stopping() || !held) done_ = true;
    if (!done_) tell_phase();
    phase_started_ = Clock::now();
  }

  void tell_phase() {
    if (plan_.progress.phase_started) plan_.progress.phase_started(values_.pass, stress_phases[phase_index_]);
  }

  void tell_pass_end() {
    if (!plan_.progress.pass_ended) return;
    StressPassEnd end;
    end.pass = values_.pass;
    std::uint64_t verified = 0;
    for (const StressPhaseWork& work : record_.phases) verified += work.verified_bytes;
    end.verified_bytes = verified - verified_before_pass_;
    verified_before_pass_ = verified;
    {
      std::lock_guard lock(record_mutex_);
      end.error_count = record_.error_count;
    }
    end.elapsed_ms = elapsed_ms();
    plan_.progress.pass_ended(end);
  }

  void work(std::uint32_t index) {
    gate_.arrive_and_wait();
    while (!done_) {
      run_phase(index, stress_phases[phase_index_], values_);
      gate_.arrive_and_wait();
    }
  }

  // Whether the sweep over a slice must end now: the run is stopping, or the
  // watch wants the slice back.
  bool interrupted(const StressSlice& slice) {
    if (slice.release_requested.load(std::memory_order_relaxed)) return true;
    if (control_.stopping()) {
      phase_aborted_ = true;
      return true;
    }
    return false;
  }

  void count(std::size_t words) {
    const std::uint64_t bytes = words * sizeof(std::uint64_t);
    phase_verified_.fetch_add(bytes, std::memory_order_relaxed);
    control_.add(bytes);
  }

  void after_chunk(StressPhase phase, std::uint32_t index, std::span<std::uint64_t> words, std::size_t first,
                   std::size_t count_written) {
    if (faults_.after_chunk_write) faults_.after_chunk_write(phase, values_.pass, index, words, first, count_written);
  }

  void after_writes(StressPhase phase, std::uint32_t index, std::span<std::uint64_t> words) {
    if (faults_.after_phase_writes) faults_.after_phase_writes(phase, values_.pass, index, words);
  }

  void run_phase(std::uint32_t index, StressPhase phase, const PassValues& values) {
    StressSlice& slice = *slices_[index];
    std::unique_lock lock(slice.mutex);
    if (slice.released || slice.release_requested.load()) return;
    const std::span<std::uint64_t> words = slice.region.words().first(slice.words);
    switch (phase) {
      case StressPhase::address:
      case StressPhase::address_complement: {
        const std::uint64_t mask = phase == StressPhase::address ? 0 : all_ones;
        const auto expected = [&](std::size_t i) { return pattern_word(slice.first_word + i, mask); };
        write_then_verify(
            index, slice, words, phase,
            [&](std::size_t first, std::size_t n) {
              stream_pattern(words.subspan(first, n), slice.first_word + first, mask);
            },
            [&](std::size_t first, std::size_t n) {
              return find_pattern_mismatch(words.subspan(first, n), slice.first_word + first, mask).has_value();
            },
            expected);
        return;
      }
      case StressPhase::walking_ones:
      case StressPhase::walking_zeros: {
        const std::uint64_t mask = phase == StressPhase::walking_ones ? 0 : all_ones;
        const auto expected = [&](std::size_t i) {
          return walking_word(values.walking_shift(slice.first_word + i), mask);
        };
        std::uint64_t table[2 * walking_period];
        for (std::size_t k = 0; k < 2 * walking_period; ++k) table[k] = walking_word(k, mask);
        // Chunks start at multiples of 64 words, so each one starts at the same
        // place in the table.
        const std::uint64_t* window = table + values.walking_shift(slice.first_word) % walking_period;
        write_then_verify(
            index, slice, words, phase,
            [&](std::size_t first, std::size_t n) { kernels_.fill_walking(words.data() + first, n, window); },
            [&](std::size_t first, std::size_t n) {
              return kernels_.differ_walking(words.data() + first, n, window) != 0;
            },
            expected);
        return;
      }
      case StressPhase::random: {
        const auto expected = [&](std::size_t i) { return values.random_word(slice.first_word + i); };
        write_then_verify(
            index, slice, words, phase,
            [&](std::size_t first, std::size_t n) {
              kernels_.fill_random(words.data() + first, n, values.random_counter(slice.first_word + first));
            },
            [&](std::size_t first, std::size_t n) {
              return kernels_.differ_random(words.data() + first, n, values.random_counter(slice.first_word + first)) !=
                     0;
            },
            expected);
        return;
      }
      case StressPhase::inversion_up: invert(index, slice, words, values, true); return;
      case StressPhase::inversion_down: invert(index, slice, words, values, false); return;
      case StressPhase::block_copy: block_copy(index, slice, words, values); return;
    }
  }

  template <class Write, class Differs, class Expected>
  void write_then_verify(std::uint32_t index, StressSlice& slice, std::span<std::uint64_t> words, StressPhase phase,
                         const Write& write, const Differs& differs, const Expected& expected) {
    for (std::size_t first = 0; first < words.size(); first += chunk_words) {
      if (interrupted(slice)) return;
      write(first, chunk_words);
      after_chunk(phase, index, words, first, chunk_words);
    }
    after_writes(phase, index, words);
    for (std::size_t first = 0; first < words.size(); first += chunk_words) {
      if (interrupted(slice)) return;
      if (differs(first, chunk_words)) {
        note_mismatches(index, slice, words, first, chunk_words, phase, expected);
        // The wrong words are written as they should be, so that the phases
        // that read what this one left find only their own errors.
        for (std::size_t i = first; i < first + chunk_words; ++i) words[i] = expected(i);
      }
      count(chunk_words);
    }
  }

  // The moving inversion over one slice. Ascending, each line must hold the
  // generator's words and gets their complement; descending, each must hold the
  // complement and gets the words back. A wrong line is recorded and then
  // written as it should have been, so one bad word does not make the rest of
  // the sweep wrong.
  void invert(std::uint32_t index, StressSlice& slice, std::span<std::uint64_t> words, const PassValues& values,
              bool ascending) {
    const StressPhase phase = ascending ? StressPhase::inversion_up : StressPhase::inversion_down;
    const std::uint64_t in = ascending ? 0 : all_ones;
    const std::uint64_t c0 = values.random_counter(slice.first_word);
    const auto expected = [&](std::size_t i) { return values.random_word(slice.first_word + i) ^ in; };
    const std::size_t chunks = words.size() / chunk_words;
    for (std::size_t step = 0; step < chunks; ++step) {
      if (interrupted(slice)) return;
      const std::size_t chunk = ascending ? step : chunks - 1 - step;
      const std::size_t first = chunk * chunk_words;
      std::uint64_t* base = words.data() + first;
      const std::uint64_t c = c0 + first * pattern_step;
      if (ascending) {
        for (std::size_t at = 0; at < chunk_words;) {
          const std::size_t bad = kernels_.invert_up(base, at, chunk_words, c, in);
          if (bad == chunk_words) break;
          fix_step(index, slice, words, first + bad, phase, expected);
          at = bad + step_words;
        }
      } else {
        for (std::size_t end = chunk_words; end > 0;) {
          const std::size_t bad = kernels_.invert_down(base, end, chunk_words, c, in);
          if (bad == chunk_words) break;
          fix_step(index, slice, words, first + bad, phase, expected);
          end = bad;
        }
      }
      after_chunk(phase, index, words, first, chunk_words);
      count(chunk_words);
    }
    after_writes(phase, index, words);
  }

  template <class Expected>
  void fix_step(std::uint32_t index, StressSlice& slice, std::span<std::uint64_t> words, std::size_t first,
                StressPhase phase, const Expected& expected) {
    note_mismatches(index, slice, words, first, step_words, phase, expected);
    for (std::size_t j = first; j < first + step_words; ++j) words[j] = ~expected(j);
  }

  // The block copy over one slice: every line of both halves verified against
  // the generator's words and swapped with its partner, each block's checksum
  // kept; then every block read again, its checksum compared, and a block that
  // differs checked word by word.
  void block_copy(std::uint32_t index, StressSlice& slice, std::span<std::uint64_t> words, const PassValues& values) {
    const StressPhase phase = StressPhase::block_copy;
    const std::size_t half = words.size() / 2;
    const std::size_t blocks = half / block_words;
    std::uint64_t* low = words.data();
    std::uint64_t* high = words.data() + half;
    const auto before = [&](std::size_t i) { return values.random_word(slice.first_word + i); };
    // After the swap, word i holds what its partner in the other half held.
    const auto after = [&](std::size_t i) {
      return values.random_word(slice.first_word + (i < half ? i + half : i - half));
    };
    for (std::size_t block = 0; block < blocks; ++block) {
      if (block % (chunk_words / block_words) == 0 && interrupted(slice)) return;
      const std::size_t first = block * block_words;
      Checksum sum_low;
      Checksum sum_high;
      for (std::size_t at = 0; at < block_words;) {
        const std::size_t bad =
            kernels_.swap(low + first, high + first, at, block_words, values.random_counter(slice.first_word + first),
                          values.random_counter(slice.first_word + half + first), sum_low, sum_high);
        if (bad == block_words) break;
        // A wrong step: recorded in both halves, then swapped as read.
        note_mismatches(index, slice, words, first + bad, step_words, phase, before);
        note_mismatches(index, slice, words, half + first + bad, step_words, phase, before);
        sum_low.add(low + first + bad, step_words);
        sum_high.add(high + first + bad, step_words);
        for (std::size_t j = first + bad; j < first + bad + step_words; ++j) std::swap(low[j], high[j]);
        at = bad + step_words;
      }
      // The low block now holds the high block's words and the reverse.
      slice.checksums[block] = sum_high.value();
      slice.checksums[blocks + block] = sum_low.value();
      if ((block + 1) % (chunk_words / block_words) == 0) {
        after_chunk(phase, index, words, first + block_words - chunk_words, chunk_words);
        after_chunk(phase, index, words, half + first + block_words - chunk_words, chunk_words);
      }
    }
    after_writes(phase, index, words);
    for (std::size_t block = 0; block < 2 * blocks; ++block) {
      if (block % (chunk_words / block_words) == 0 && interrupted(slice)) return;
      const std::size_t first = block * block_words;
      if (kernels_.checksum(words.data() + first, block_words) != slice.checksums[block]) {
        note_mismatches(index, slice, words, first, block_words, phase, after);
      }
      count(block_words);
    }
  }

  // --- Errors
  // --------------------------------------------------------------------------------

  // Records the wrong words of words[first, first + n): every one is counted,
  // the first 1000 of the run with their facts, read again a moment later from
  // memory.
  template <class Expected>
  void note_mismatches(std::uint32_t index, StressSlice& slice, std::span<std::uint64_t> words, std::size_t first,
                       std::size_t n, StressPhase phase, const Expected& expected) {
    struct Found {
      std::size_t index;
      std::uint64_t read;
      std::uint64_t expected;
    };
    std::vector<Found> found;
    std::uint64_t wrong = 0;
    for (std::size_t i = first; i < first + n; ++i) {
      const std::uint64_t read = read_word(words[i]);
      const std::uint64_t want = expected(i);
      if (read == want) continue;
      ++wrong;
      if (recorded_.load() + found.size() < stress_error_cap) found.push_back({i, read, want});
    }
    if (wrong == 0) return;
    const std::uint64_t at = elapsed_ms();
    const auto processor = platform::current_logical_processor();
    std::vector<StressError> errors;
    if (!found.empty()) {
      for (const Found& f : found) {
        if (faults_.before_reread) faults_.before_reread(index, words, f.index);
      }
      std::this_thread::sleep_for(reread_pause);
      for (const Found& f : found) {
        _mm_clflush(&words[f.index]);
      }
      _mm_mfence();
      for (const Found& f : found) {
        StressError error;
        error.offset = (slice.first_word + f.index) * sizeof(std::uint64_t);
        error.expected = f.expected;
        error.read = f.read;
        error.reread_value = read_word(words[f.index]);
        error.reread = error.reread_value == f.read       ? Reread::still_wrong
                       : error.reread_value == f.expected ? Reread::right_again
                                                          : Reread::different;
        error.thread = index;
        error.logical_processor = processor;
        error.phase = phase;
        error.pass = values_.pass;
        error.elapsed_ms = at;
        error.physical_address = platform::physical_address(&words[f.index]);
        errors.push_back(error);
      }
    }
    std::lock_guard lock(record_mutex_);
    const bool first_error = record_.error_count == 0;
    record_.error_count += wrong;
    for (StressError& error : errors) {
      if (record_.errors.size() >= stress_error_cap) break;
      record_.errors.push_back(error);
    }
    recorded_.store(record_.errors.size());
    if (first_error && !record_.errors.empty()) {
      const StressError& error = record_.errors.front();
      FailureFacts facts;
      facts.buffer_offset = error.offset;
      facts.expected = error.expected;
      facts.read = error.read;
      facts.reread = error.reread;
      facts.worker = error.thread;
      facts.logical_processor = error.logical_processor;
      control_.record_failure(facts);
    }
    if (record_.error_count > stress_error_cap) {
      record_.error_cap_reached = true;
      control_.request_stop();
    }
  }

  // --- The watch
  // -----------------------------------------------------------------------------

  // Polls the available memory; below the floor, gives slices back, the last
  // ones first, until the available memory is back at twice the floor or
  // nothing is left.
  void watch_memory() {
    platform::set_current_thread_name("memory-watch");
    const std::uint64_t floor = memory_floor_bytes(plan_.total_memory_bytes);
    std::unique_lock lock(watch_mutex_);
    while (!finished_) {
      watch_wake_.wait_for(lock, plan_.watch_interval, [this] { return finished_; });
      if (finished_) return;
      lock.unlock();
      const auto available = plan_.available_memory();
      if (available && *available < floor) give_back(2 * floor - *available, *available, floor);
      lock.lock();
    }
  }

  void give_back(std::uint64_t wanted, std::uint64_t available, std::uint64_t floor) {
    std::uint64_t given = 0;
    for (std::size_t i = slices_.size(); i-- > 0 && given < wanted;) {
      StressSlice& slice = *slices_[i];
      if (slice.release_requested.exchange(true)) continue;
      // The slice's worker sees the request within one chunk and lets go of the
      // slice.
      std::lock_guard slice_lock(slice.mutex);
      const std::uint64_t bytes = slice.region.bytes();
      slice.region.release();
      slice.released = true;
      slice.held_this_pass = false;
      given += bytes;
      std::lock_guard record_lock(record_mutex_);
      record_.releases.push_back({elapsed_ms(), static_cast<std::uint32_t>(i), bytes, available});
    }
    bool held = false;
    for (auto& slice : slices_) held = held || !slice->release_requested.load();
    if (!held) {
      std::lock_guard record_lock(record_mutex_);
      record_.unavailable = "The available memory fell below " + std::to_string(floor / bytes_per_mib) +
                            " MiB and every slice was given back to the system";
    }
  }

  MemoryStressRecord& record_;
  std::vector<std::unique_ptr<StressSlice>>& slices_;
  const MemoryStressPlan& plan_;
  WorkControl& control_;
  const MemoryStressFaults& faults_;
  const Kernels kernels_;

  Clock::time_point start_;
  // Written by the gate's step only, read by the workers between two gates.
  bool started_ = false;
  bool done_ = false;
  std::size_t phase_index_ = 0;
  PassValues values_;
  // The bytes the phases had verified when the pass in progress began.
  std::uint64_t verified_before_pass_ = 0;
  Clock::time_point phase_started_;
  std::atomic<bool> phase_aborted_{false};
  std::atomic<std::uint64_t> phase_verified_{0};

  std::mutex record_mutex_;
  std::atomic<std::size_t> recorded_{0};

  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool finished_ = false;

  PhaseGate gate_;
};

}  // namespace

Result<void> MemoryStress::run(WorkControl& control, const MemoryStressFaults& faults) {
  StressRun run(state_->record, state_->slices, state_->plan, control, faults);
  return run.run();
}

}  // namespace zirtavo::workload
