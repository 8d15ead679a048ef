// The 3D render check on the real GPU code, on the software Vulkan driver that the test policy
// admits; and the faults that both GPU loops must refuse.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render_gpu/graphics.hpp"
#include "support/gpu_loop_cases.hpp"

namespace zirtavo {
namespace {

Graphics prepare_render() {
  auto prepared = Graphics::prepare(std::nullopt, AdapterPolicy::admit_cpu_for_tests);
  if (!prepared) ADD_FAILURE() << "no Vulkan device for the tests: " << prepared.error();
  return std::move(*prepared);
}

TEST(GpuRender, FramesCarryTheirTagsOverTheSphere) {
  Graphics graphics = prepare_render();
  ASSERT_EQ(graphics.vram_mib(), std::nullopt);
  WorkControl control;
  std::vector<testing::RenderFrame> frames;
  graphics.set_test_hooks(testing::record_three_render_frames(control, frames));

  const auto outcome = graphics.run(control);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(control.verified.load(), 3u);
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.size, 1048576u);
    // The corner is the background; the centre is lit sphere, never the background.
    for (std::size_t channel = 0; channel < 3; ++channel) {
      EXPECT_EQ(frame.corner[channel], testing::render_background[channel]) << channel;
      EXPECT_GE(frame.centre[channel], testing::render_sphere_at_least[channel]) << channel;
    }
  }
  for (std::size_t i = 0; i < testing::render_tags.size(); ++i) {
    const auto& expected = testing::render_tags[i];
    EXPECT_EQ(frames[expected.frame].tags[i], expected.tag)
        << "frame " << expected.frame << ", pixel " << expected.x << ", " << expected.y;
  }
  // The light turns with the frame number, so the sphere's shading changes between frames.
  EXPECT_NE(frames[0].centre, frames[2].centre);
}

TEST(GpuFaults, EachLoopRefusesItsFaultAfterTheGoodWork) {
  for (auto& fault : testing::gpu_faults()) {
    SCOPED_TRACE(std::string(fault.name));
    auto prepared = Graphics::prepare(fault.vram_mib, AdapterPolicy::admit_cpu_for_tests);
    ASSERT_TRUE(prepared.has_value()) << "no Vulkan device for the tests: " << prepared.error();
    prepared->set_test_hooks(std::move(fault.hooks));
    WorkControl control;
    const auto outcome = prepared->run(control);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), fault.message);
    EXPECT_EQ(control.verified.load(), fault.verified);
  }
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
