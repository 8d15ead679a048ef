// The VRAM loop on the real GPU code, on the software Vulkan driver that the test policy admits.

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render_gpu/graphics.hpp"
#include "support/gpu_loop_cases.hpp"
#include "support/vram_rounds.hpp"

namespace zirtavo {
namespace {

using testing::word_at;

constexpr std::uint64_t one_mib = 1048576;

Graphics prepare_vram(std::uint64_t mib) {
  auto prepared = Graphics::prepare(mib, AdapterPolicy::admit_cpu_for_tests);
  if (!prepared) ADD_FAILURE() << "no Vulkan device for the tests: " << prepared.error();
  return std::move(*prepared);
}

TEST(GpuVram, ProductPolicyNeverRunsOnASoftwareRenderer) {
  for (std::optional<std::uint64_t> size : {std::optional<std::uint64_t>(64), std::optional<std::uint64_t>()}) {
    const auto prepared = Graphics::prepare(size);
    // On a machine with a real GPU the product may use it, but never a CPU-type adapter; on the
    // build machines the software renderer is the only adapter, so preparation is refused.
    if (prepared) {
      EXPECT_NE(prepared->adapter().type, AdapterType::cpu);
    } else {
      EXPECT_EQ(prepared.error(), "Aucun GPU matériel accessible avec Metal, Direct3D 12 ou Vulkan.");
    }
  }
}

TEST(GpuVram, MachineWithoutAVulkanDriverHasNoGpuEvenForTests) {
  // The loader reads this variable when an instance is created; pointing it at a file that does
  // not exist leaves the loader without any driver, as on a machine that has none.
  const char* saved = std::getenv("VK_ICD_FILENAMES");
  const std::string previous = saved != nullptr ? saved : "";
  ASSERT_EQ(setenv("VK_ICD_FILENAMES", "/nonexistent/zirtavo-no-driver.json", 1), 0);
  const auto prepared = Graphics::prepare(1, AdapterPolicy::admit_cpu_for_tests);
  if (saved != nullptr) {
    setenv("VK_ICD_FILENAMES", previous.c_str(), 1);
  } else {
    unsetenv("VK_ICD_FILENAMES");
  }
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error(), "Aucun GPU matériel accessible avec Metal, Direct3D 12 ou Vulkan.");
}

TEST(GpuVram, RoundsAlternateThePhaseAndCountTheWholeBuffer) {
  Graphics graphics = prepare_vram(1);
  ASSERT_EQ(graphics.vram_mib(), 1u);
  WorkControl control;
  std::vector<std::uint32_t> first_words;
  std::vector<std::size_t> sizes;
  graphics.set_test_hooks(testing::record_two_vram_rounds(control, sizes, first_words));

  const auto outcome = graphics.run(control);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(control.verified.load(), 2 * one_mib);
  ASSERT_EQ(sizes, (std::vector<std::size_t>{one_mib, one_mib}));
  EXPECT_EQ(first_words, std::vector<std::uint32_t>(testing::first_vram_round_words.begin(),
                                                     testing::first_vram_round_words.end()));
}

TEST(GpuVram, LargerBufferIsCoveredToItsLastWord) {
  Graphics graphics = prepare_vram(3);
  WorkControl control;
  std::uint32_t last = 0;
  GpuTestHooks hooks;
  hooks.on_readback = [&](std::uint64_t, std::span<const std::byte> bytes) {
    last = word_at(bytes, bytes.size() / 4 - 1);
    control.request_stop();
  };
  graphics.set_test_hooks(std::move(hooks));
  const auto outcome = graphics.run(control);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(control.verified.load(), 3 * one_mib);
  EXPECT_EQ(last, ((3u * 262144u - 1u) * 0x9E3779B1u) ^ 0x13579BDFu);
}

TEST(GpuVram, StopAlreadySetRunsNoRound) {
  Graphics graphics = prepare_vram(1);
  WorkControl control;
  control.request_stop();
  const auto outcome = graphics.run(control);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(control.verified.load(), 0u);
}

TEST(GpuVram, RefusedMappingEndsTheRun) {
  Graphics graphics = prepare_vram(1);
  GpuTestHooks hooks;
  hooks.refuse_mapping = true;
  graphics.set_test_hooks(std::move(hooks));
  WorkControl control;
  const auto outcome = graphics.run(control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Error occurred when trying to async map a buffer");
  EXPECT_EQ(control.verified.load(), 0u);
}

TEST(GpuVram, DeviceErrorReplacesTheLoopsOwnMessage) {
  Graphics graphics = prepare_vram(1);
  GpuTestHooks hooks;
  hooks.refuse_mapping = true;
  hooks.device_error_during_run = "vkAllocateMemory failed: VK_ERROR_OUT_OF_DEVICE_MEMORY";
  graphics.set_test_hooks(std::move(hooks));
  WorkControl control;
  const auto outcome = graphics.run(control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "vkAllocateMemory failed: VK_ERROR_OUT_OF_DEVICE_MEMORY");
}

TEST(GpuVram, DeviceErrorFailsARunThatWasStoppedCleanlyAndIsTakenOnce) {
  Graphics graphics = prepare_vram(1);
  GpuTestHooks hooks;
  hooks.device_error_during_run = "Validation Error: the buffer is too small";
  WorkControl control;
  hooks.on_readback = [&](std::uint64_t, std::span<const std::byte>) { control.request_stop(); };
  graphics.set_test_hooks(std::move(hooks));
  const auto outcome = graphics.run(control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Validation Error: the buffer is too small");
  EXPECT_EQ(control.verified.load(), one_mib);

  // The slot was emptied: a second run without an error passes.
  graphics.set_test_hooks({});
  WorkControl again;
  again.request_stop();
  EXPECT_TRUE(graphics.run(again).has_value());
}

TEST(GpuVram, WorkThatNeverFinishesTimesOutAfterFiveSeconds) {
  Graphics graphics = prepare_vram(1);
  GpuTestHooks hooks;
  hooks.hang_first_submission = SubmissionHang::until_release;
  graphics.set_test_hooks(std::move(hooks));
  WorkControl control;
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = graphics.run(control);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "The requested Wait timed out before the submission was completed.");
  EXPECT_EQ(control.verified.load(), 0u);
  // Loose bounds: the wait is 5 s; it must not have returned early nor hung.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(30));
}

}  // namespace
}  // namespace zirtavo
