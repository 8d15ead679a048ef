// The GPU tests as workloads: `vram` holds a Graphics with a size, `power` runs the CPU workload
// beside the render check. The software Vulkan driver is admitted through the test seam.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "render_gpu/graphics.hpp"
#include "workload/faults.hpp"
#include "workload/workload.hpp"

namespace zirtavo {
namespace {

constexpr std::uint64_t mib = 1048576;
constexpr std::uint64_t plenty = 1024 * mib;

Result<Workload> prepare_for_tests(Kind kind, std::size_t threads, std::optional<std::uint64_t> size) {
  return workload::prepare_with_adapters(kind, threads, size, std::nullopt, plenty,
                                         AdapterPolicy::admit_cpu_for_tests);
}

TEST(GpuWorkload, ProductPreparesOnlyWhenAHardwareAdapterExists) {
  const auto hardware = Graphics::prepare(std::nullopt);
  for (const Kind kind : {Kind::vram, Kind::power}) {
    const auto workload = Workload::prepare(kind, 2, std::nullopt, std::nullopt, plenty);
    if (hardware) {
      EXPECT_TRUE(workload.has_value()) << json_name(kind) << ": " << workload.error();
    } else {
      // The build machines only have the software renderer: both tests are unavailable there.
      EXPECT_EQ(hardware.error(), "Aucun GPU matériel accessible avec Metal, Direct3D 12 ou Vulkan.");
      ASSERT_FALSE(workload.has_value()) << json_name(kind);
      EXPECT_EQ(workload.error(), "Aucun GPU matériel accessible avec Metal, Direct3D 12 ou Vulkan.")
          << json_name(kind);
    }
  }
}

TEST(GpuWorkload, VramSizeOutsideOneTo128IsRefused) {
  for (const std::uint64_t size : {0, 129}) {
    const auto workload = Workload::prepare(Kind::vram, 2, size, std::nullopt, plenty);
    ASSERT_FALSE(workload.has_value()) << size;
    EXPECT_EQ(workload.error(), "La mémoire graphique à vérifier doit être comprise entre 1 et 128 Mio.");
  }
}

TEST(GpuWorkload, SizesMinimumsAndThreads) {
  auto default_size = prepare_for_tests(Kind::vram, 2, std::nullopt);
  ASSERT_TRUE(default_size.has_value()) << default_size.error();
  EXPECT_EQ(default_size->actual_mib(), 64u);
  EXPECT_EQ(default_size->minimum(), 67108864u);
  EXPECT_EQ(default_size->actual_threads(), std::nullopt);

  auto one = prepare_for_tests(Kind::vram, 2, 1);
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(one->actual_mib(), 1u);
  EXPECT_EQ(one->minimum(), 1048576u);

  auto power = prepare_for_tests(Kind::power, 3, std::nullopt);
  ASSERT_TRUE(power.has_value()) << power.error();
  EXPECT_EQ(power->actual_mib(), std::nullopt);
  EXPECT_EQ(power->actual_threads(), 3u);
  EXPECT_EQ(power->minimum(), 1u);
}

TEST(GpuWorkload, VramRunCountsWholeBuffers) {
  auto workload = prepare_for_tests(Kind::vram, 1, 2);
  ASSERT_TRUE(workload.has_value()) << workload.error();
  WorkControl control;
  workload::Faults faults;
  faults.gpu.emplace();
  faults.gpu->on_readback = [&](std::uint64_t round, std::span<const std::byte>) {
    if (round == 2) control.request_stop();
  };
  const auto outcome = workload::execute_with_faults(std::move(*workload), control, faults);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(control.verified.load(), 3 * 2 * mib);
}

TEST(GpuWorkload, PowerCountsOneGroupWhenBothPartsVerified) {
  auto workload = prepare_for_tests(Kind::power, 1, std::nullopt);
  ASSERT_TRUE(workload.has_value()) << workload.error();
  WorkControl control;
  // Stopped from the parts' own hooks once each has counted: the processor part after a counted
  // batch, the render part as its second frame is read back (its first was verified by then).
  // Either part may be the last to get there.
  std::atomic<bool> cpu_counted{false};
  std::atomic<bool> render_counted{false};
  const auto stop_once_both_counted = [&] {
    if (cpu_counted.load() && render_counted.load()) control.request_stop();
  };
  workload::Faults faults;
  faults.cpu_after_batch = [&](std::uint64_t) {
    cpu_counted.store(true);
    stop_once_both_counted();
  };
  faults.gpu.emplace();
  faults.gpu->on_readback = [&](std::uint64_t round, std::span<const std::byte>) {
    if (round >= 1) render_counted.store(true);
    stop_once_both_counted();
  };
  const auto outcome = workload::execute_with_faults(std::move(*workload), control, faults);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(control.verified.load(), 1u);
}

TEST(GpuWorkload, PowerReportsABadFrameAndStopsTheProcessor) {
  auto workload = prepare_for_tests(Kind::power, 2, std::nullopt);
  ASSERT_TRUE(workload.has_value()) << workload.error();
  WorkControl control;
  workload::Faults faults;
  faults.gpu.emplace();
  faults.gpu->skip_draw_in_round = 0;
  // Nothing else sets the stop flag: the run only ends because the render part failed and
  // stopped the processor part.
  const auto outcome = workload::execute_with_faults(std::move(*workload), control, faults);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Marqueur de trame 3D incorrect au pixel 1, 0.");
  EXPECT_TRUE(control.stopping());
  EXPECT_EQ(control.verified.load(), 0u);
}

TEST(GpuWorkload, PowerStoppedBeforeItStartsCountsNothing) {
  auto workload = prepare_for_tests(Kind::power, 1, std::nullopt);
  ASSERT_TRUE(workload.has_value()) << workload.error();
  WorkControl control;
  control.request_stop();
  const auto outcome = Workload::execute(std::move(*workload), control);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(control.verified.load(), 0u);
}

}  // namespace
}  // namespace zirtavo
