// GPU loop speed on the Vulkan device at hand (the software driver on the build machines, which
// the test policy admits): VRAM rounds per second against a plain Vulkan fill + copy + map +
// read loop of the same size, measured in the same run, and render frames per second.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render_gpu/graphics.hpp"
#include "render_gpu/vulkan.hpp"

namespace zirtavo {
namespace {

using Clock = std::chrono::steady_clock;

// Two benchmarks time Vulkan work with their own clock readings and hand the result to the library
// as manual time. The VRAM one runs the Graphics loop and then a hand-built Baseline for equally
// many rounds, and compares their seconds per round. Helpers report failure as false or -1, which
// the benchmarks turn into a skip. The round count shrinks as the buffer grows but stops at 12: 1
// MiB gets 192 rounds, while 16 and 64 MiB both get 12. The size must not be zero, since it is the
// divisor.
std::uint64_t rounds_for(std::uint64_t mib) { return std::max<std::uint64_t>(12, 192 / mib); }

// Seconds per round of the product's VRAM loop, timed from the first read-back to the last so
// that the run's setup is left out.
double vram_seconds_per_round(Graphics& graphics, std::uint64_t rounds) {
  // The hook below captures these locals by reference, so graphics must be given a new hook before
  // it runs again after this function returns.
  WorkControl control;
  Clock::time_point first;
  Clock::time_point last;
  GpuTestHooks hooks;
  hooks.on_readback = [&](std::uint64_t round, std::span<const std::byte>) {
    if (round == 0) first = Clock::now();
    // Read-backs count from 0, so stopping at index rounds spans exactly that many intervals: 12
    // rounds take 13 read-backs. The stop request is what ends the run.
    if (round == rounds) {
      last = Clock::now();
      control.request_stop();
    }
  };
  graphics.set_test_hooks(std::move(hooks));
  if (auto outcome = graphics.run(control); !outcome) return -1;
  return std::chrono::duration<double>(last - first).count() / static_cast<double>(rounds);
}

// The same traffic without the shader: the buffer is filled by the transfer engine with one
// value, copied, mapped and read back word by word.
struct Baseline {
  // Declared first so that it is destroyed last, after the pool and buffers created from it. It
  // stays null when opening fails early, hence the check in the destructor, whose body runs before
  // any member is released.
  std::unique_ptr<gpu::Device> device;
  gpu::Buffer storage;
  gpu::Buffer readback;
  gpu::Owned<VkCommandPool> pool;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  ~Baseline() {
    if (device) device->finish(gpu::release_wait_limit);
  }
};

bool open_baseline(Baseline& baseline, std::uint64_t mib) {
  auto errors = std::make_shared<DeviceErrorSlot>();
  auto instance = gpu::Instance::create(errors);
  if (!instance) return false;
  auto adapters = instance->adapters();
  if (!adapters) return false;
  std::vector<AdapterInfo> infos;
  // Filled in the same order as adapters, so the chosen index is valid for both lists.
  for (const auto& adapter : *adapters) infos.push_back(adapter.info);
  const auto chosen = choose_adapter(infos, AdapterPolicy::admit_cpu_for_tests);
  if (!chosen) return false;
  auto device = gpu::Device::open(std::move(*instance), (*adapters)[*chosen].handle, errors);
  if (!device) return false;
  baseline.device = std::move(*device);
  auto& d = *baseline.device;
  // The shift turns MiB into bytes: 16 becomes 16777216. The storage buffer is the target of the
  // fill and the source of the copy, so it needs both usages.
  auto storage = d.create_buffer(mib << 20, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                 gpu::MemoryUse::device_local);
  auto readback = d.create_buffer(mib << 20, VK_BUFFER_USAGE_TRANSFER_DST_BIT, gpu::MemoryUse::host_readback);
  auto pool = d.create_command_pool();
  if (!storage || !readback || !pool) return false;
  baseline.storage = std::move(*storage);
  baseline.readback = std::move(*readback);
  baseline.pool = std::move(*pool);
  auto commands = d.allocate_commands(baseline.pool.get());
  if (!commands) return false;
  baseline.commands = *commands;
  return true;
}

bool baseline_round(Baseline& baseline, std::uint32_t value) {
  auto& d = *baseline.device;
  const auto& fn = d.fn();
  if (!gpu::begin_commands(d, baseline.pool.get(), baseline.commands)) return false;
  gpu::memory_barrier(d, baseline.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  fn.vkCmdFillBuffer(baseline.commands, baseline.storage.buffer.get(), 0, VK_WHOLE_SIZE, value);
  // Makes the fill's writes visible to the copy; without it the copy could read the previous
  // round's words.
  gpu::memory_barrier(d, baseline.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  const VkBufferCopy whole{0, 0, baseline.storage.size};
  fn.vkCmdCopyBuffer(baseline.commands, baseline.storage.buffer.get(), baseline.readback.buffer.get(), 1, &whole);
  // Makes the copied words available to the processor's reads; waiting for completion does not by
  // itself give that guarantee.
  gpu::memory_barrier(d, baseline.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
  if (!gpu::end_commands(d, baseline.commands) || !d.submit(baseline.commands) || !d.poll(std::chrono::seconds(5))) {
    return false;
  }
  void* data = nullptr;
  if (fn.vkMapMemory(d.handle(), baseline.readback.memory.get(), 0, VK_WHOLE_SIZE, 0, &data) != VK_SUCCESS) return false;
  const auto* bytes = static_cast<const std::byte*>(data);
  std::uint32_t difference = 0;
  for (std::size_t i = 0; i < baseline.readback.size / 4; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + 4 * i, 4);
    // Any wrong bit stays set to the end, so every word is read and there is no early exit.
    // Reading 0x13579BDE where 0x13579BDF was written leaves 1 and fails the round.
    difference |= word ^ value;
  }
  // The next round maps the same memory again, and Vulkan forbids mapping memory that is already
  // mapped.
  fn.vkUnmapMemory(d.handle(), baseline.readback.memory.get());
  return difference == 0;
}

double baseline_seconds_per_round(Baseline& baseline, std::uint64_t rounds) {
  // An untimed round 0, matching the product loop, whose clock starts at its first read-back.
  if (!baseline_round(baseline, 0x13579BDFu)) return -1;
  const auto first = Clock::now();
  for (std::uint64_t round = 1; round <= rounds; ++round) {
    // The two values are bitwise complements, so a word left over from the previous round differs
    // in all 32 bits.
    if (!baseline_round(baseline, round % 2 == 0 ? 0x13579BDFu : 0xECA86420u)) return -1;
  }
  return std::chrono::duration<double>(Clock::now() - first).count() / static_cast<double>(rounds);
}

void BM_VramRounds(benchmark::State& state) {
  const auto mib = static_cast<std::uint64_t>(state.range(0));
  auto graphics = Graphics::prepare(mib, AdapterPolicy::admit_cpu_for_tests);
  Baseline baseline;
  if (!graphics || !open_baseline(baseline, mib)) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const std::uint64_t rounds = rounds_for(mib);
  double product = 0;
  double plain = 0;
  for (auto _ : state) {
    product = vram_seconds_per_round(*graphics, rounds);
    plain = baseline_seconds_per_round(baseline, rounds);
    // Zero or less also catches a run that ended before the hook recorded both times, not just the
    // -1 of a failure.
    if (product <= 0 || plain <= 0) {
      state.SkipWithError("a round failed");
      return;
    }
    state.SetIterationTime(product * static_cast<double>(rounds));
  }
  // Both figures are overwritten in each iteration, so the counters describe the last one. With
  // 0.010 s per product round and 0.008 s per plain round, the ratio is 0.8: the product loop
  // reaches 80 % of the plain rate.
  state.counters["vram_rounds_per_s"] = 1.0 / product;
  state.counters["plain_rounds_per_s"] = 1.0 / plain;
  state.counters["ratio"] = plain / product;
  state.counters["verified_MiB_per_s"] = static_cast<double>(mib) / product;
}
BENCHMARK(BM_VramRounds)->Arg(1)->Arg(16)->Arg(64)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RenderFrames(benchmark::State& state) {
  auto graphics = Graphics::prepare(std::nullopt, AdapterPolicy::admit_cpu_for_tests);
  if (!graphics) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  constexpr std::uint64_t frames = 60;
  double seconds_per_frame = 0;
  for (auto _ : state) {
    WorkControl control;
    Clock::time_point first;
    Clock::time_point last;
    GpuTestHooks hooks;
    hooks.on_readback = [&](std::uint64_t frame, std::span<const std::byte>) {
      if (frame == 0) first = Clock::now();
      // Frame 0 only starts the clock, so 61 read-backs give 60 timed frames; 1.2 s between them
      // means 0.02 s per frame and a counter of 50.
      if (frame == frames) {
        last = Clock::now();
        control.request_stop();
      }
    };
    graphics->set_test_hooks(std::move(hooks));
    if (auto outcome = graphics->run(control); !outcome) {
      state.SkipWithError(outcome.error().c_str());
      return;
    }
    seconds_per_frame = std::chrono::duration<double>(last - first).count() / frames;
    state.SetIterationTime(seconds_per_frame * frames);
  }
  state.counters["frames_per_s"] = 1.0 / seconds_per_frame;
}
BENCHMARK(BM_RenderFrames)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zirtavo

BENCHMARK_MAIN();
