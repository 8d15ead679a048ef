// The 3D render check on the real GPU code, on the software Vulkan driver that the test policy
// admits.

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "render_gpu/graphics.hpp"

namespace zirtavo {
namespace {

Graphics prepare_render() {
  auto prepared = Graphics::prepare(std::nullopt, AdapterPolicy::admit_cpu_for_tests);
  if (!prepared) ADD_FAILURE() << "no Vulkan device for the tests: " << prepared.error();
  return std::move(*prepared);
}

std::array<std::uint8_t, 4> pixel(std::span<const std::byte> bytes, std::size_t x, std::size_t y) {
  const std::size_t at = 4 * (y * 512 + x);
  return {static_cast<std::uint8_t>(bytes[at]), static_cast<std::uint8_t>(bytes[at + 1]),
          static_cast<std::uint8_t>(bytes[at + 2]), static_cast<std::uint8_t>(bytes[at + 3])};
}

struct Seen {
  std::size_t size = 0;
  std::array<std::uint8_t, 4> corner{};
  std::array<std::uint8_t, 4> next_to_corner{};
  std::array<std::uint8_t, 4> centre{};
  std::array<std::uint8_t, 4> bottom{};  // pixel (300, 511)
};

TEST(GpuRender, FramesCarryTheirTagsOverTheSphere) {
  Graphics graphics = prepare_render();
  ASSERT_EQ(graphics.vram_mib(), std::nullopt);
  WorkControl control;
  std::vector<Seen> frames;
  GpuTestHooks hooks;
  hooks.on_readback = [&](std::uint64_t round, std::span<const std::byte> bytes) {
    frames.push_back({bytes.size(), pixel(bytes, 0, 0), pixel(bytes, 1, 0), pixel(bytes, 256, 256),
                      pixel(bytes, 300, 511)});
    if (round == 2) control.request_stop();
  };
  graphics.set_test_hooks(std::move(hooks));

  const auto outcome = graphics.run(control);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(control.verified.load(), 3u);
  ASSERT_EQ(frames.size(), 3u);
  for (const Seen& frame : frames) {
    EXPECT_EQ(frame.size, 1048576u);
    // The corner is the background; the centre is lit sphere, never the background.
    EXPECT_EQ(frame.corner[0], 8);
    EXPECT_EQ(frame.corner[1], 17);
    EXPECT_EQ(frame.corner[2], 31);
    EXPECT_GE(frame.centre[0], 20);
    EXPECT_GE(frame.centre[1], 55);
    EXPECT_GE(frame.centre[2], 104);
  }
  EXPECT_EQ(frames[0].corner[3], 0);
  EXPECT_EQ(frames[0].next_to_corner[3], 1);
  EXPECT_EQ(frames[2].corner[3], 2);
  EXPECT_EQ(frames[2].next_to_corner[3], 3);
  EXPECT_EQ(frames[2].bottom[3], 209);
  // The light turns with the frame number, so the sphere's shading changes between frames.
  EXPECT_NE(frames[0].centre, frames[2].centre);
}

TEST(GpuRender, FrameWithoutDrawFailsAtPixelOneZero) {
  Graphics graphics = prepare_render();
  GpuTestHooks hooks;
  hooks.skip_draw_in_round = 0;
  graphics.set_test_hooks(std::move(hooks));
  WorkControl control;
  const auto outcome = graphics.run(control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Marqueur de trame 3D incorrect au pixel 1, 0.");
  EXPECT_EQ(control.verified.load(), 0u);
}

TEST(GpuRender, StaleFrameFailsAtTheFirstPixel) {
  Graphics graphics = prepare_render();
  GpuTestHooks hooks;
  hooks.skip_pass_in_round = 1;
  graphics.set_test_hooks(std::move(hooks));
  WorkControl control;
  const auto outcome = graphics.run(control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Marqueur de trame 3D incorrect au pixel 0, 0.");
  EXPECT_EQ(control.verified.load(), 1u);
}

TEST(GpuRender, DeviceErrorReplacesARefusedMapping) {
  Graphics graphics = prepare_render();
  GpuTestHooks hooks;
  hooks.refuse_mapping = true;
  hooks.device_error_during_run = "vkQueueSubmit failed: VK_ERROR_DEVICE_LOST";
  graphics.set_test_hooks(std::move(hooks));
  WorkControl control;
  const auto outcome = graphics.run(control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "vkQueueSubmit failed: VK_ERROR_DEVICE_LOST");
}

}  // namespace
}  // namespace zirtavo
