// The VRAM loop: a compute shader fills the tested buffer with a pattern that depends on each
// word's index and on the round's phase, the buffer is copied to one the processor can map, and
// every word is checked; the next round uses the complementary phase.

#include <cstdint>

#include "render_gpu/graphics.hpp"
#include "render_gpu/vulkan.hpp"
#include "render_gpu/shaders/vram_comp.spv.h"

namespace zirtavo {
namespace {

constexpr std::uint32_t first_phase = 0x13579BDFu;
constexpr std::uint64_t words_per_mib = 262144;
// One dispatch row is 512 workgroups of 64 invocations, that is 32768 words.
constexpr std::uint32_t row_workgroups = 512;
constexpr std::uint64_t words_per_row = 32768;

// Everything the loop creates. The destructor lets the device finish before any of it goes
// (or leaves all of it to a device that does not finish).
struct VramObjects {
  explicit VramObjects(gpu::Device& device) : device(device) {}
  VramObjects(const VramObjects&) = delete;
  VramObjects& operator=(const VramObjects&) = delete;
  ~VramObjects() { gpu::settle(device, hang); }

  gpu::Device& device;
  gpu::Owned<VkShaderModule> shader;
  gpu::Layout layout;
  gpu::Owned<VkPipeline> pipeline;
  gpu::Buffer storage;
  gpu::Buffer readback;
  gpu::Buffer uniform;
  gpu::Descriptors descriptors;
  gpu::Commands commands;
  gpu::Hang hang;
};

Result<void> create_pipeline(gpu::Device& device, VramObjects& objects) {
  auto shader = device.create_shader(vram_comp_spirv);
  if (!shader) return fail(shader.error());
  objects.shader = std::move(*shader);

  const VkDescriptorSetLayoutBinding bindings[] = {
      {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
  };
  auto layout = device.create_layout(bindings);
  if (!layout) return fail(layout.error());
  objects.layout = std::move(*layout);

  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = objects.shader.get();
  info.stage.pName = "verify";
  info.layout = objects.layout.pipeline.get();
  auto pipeline = device.create_compute_pipeline(info);
  if (!pipeline) return fail(pipeline.error());
  objects.pipeline = std::move(*pipeline);
  return {};
}

Result<void> create_buffers(gpu::Device& device, VramObjects& objects, VkDeviceSize size) {
  auto storage = device.create_buffer(size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                      gpu::MemoryUse::device_local);
  if (!storage) return fail(storage.error());
  objects.storage = std::move(*storage);
  auto readback = device.create_readback_buffer(size);
  if (!readback) return fail(readback.error());
  objects.readback = std::move(*readback);
  auto uniform = device.create_uniform_buffer();
  if (!uniform) return fail(uniform.error());
  objects.uniform = std::move(*uniform);
  return {};
}

// The descriptor set that binds both buffers, and the command buffer of the rounds.
Result<void> create_bindings(gpu::Device& device, VramObjects& objects) {
  const gpu::BufferBinding bindings[] = {
      {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, objects.storage.buffer.get()},
      {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, objects.uniform.buffer.get()},
  };
  auto descriptors = device.create_descriptors(objects.layout.set.get(), bindings);
  if (!descriptors) return fail(descriptors.error());
  objects.descriptors = std::move(*descriptors);
  auto commands = device.create_commands();
  if (!commands) return fail(commands.error());
  objects.commands = std::move(*commands);
  return {};
}

// One round's commands: write the uniform, fill the buffer, copy it to the readback buffer.
void record_round(const gpu::Device& device, const VramObjects& objects, const gpu::Params& params,
                  std::uint32_t rows, bool wait_for_hang) {
  const auto& fn = device.fn();
  const VkCommandBuffer commands = objects.commands.buffer;
  if (wait_for_hang) gpu::record_hang_wait(device, commands, objects.hang);
  // The previous round read the uniform and the storage buffer and wrote the readback buffer.
  gpu::memory_barrier(device, commands, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                      VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                      VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  gpu::write_params(device, commands, objects.uniform, params, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  fn.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipeline.get());
  fn.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.layout.pipeline.get(), 0, 1,
                             &objects.descriptors.set, 0, nullptr);
  fn.vkCmdDispatch(commands, row_workgroups, rows, 1);
  gpu::memory_barrier(device, commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  const VkBufferCopy whole{0, 0, objects.storage.size};
  fn.vkCmdCopyBuffer(commands, objects.storage.buffer.get(), objects.readback.buffer.get(), 1, &whole);
  gpu::readback_barrier(device, commands);
}

}  // namespace

Result<void> Graphics::vram(WorkControl& control) {
  gpu::Device& device = *device_;
  const std::uint64_t mib = *vram_mib_;
  const VkDeviceSize size = mib * 1048576;
  const auto words = static_cast<std::uint32_t>(mib * words_per_mib);
  const auto rows = static_cast<std::uint32_t>(words / words_per_row);

  VramObjects objects(device);
  if (auto made = create_pipeline(device, objects); !made) return made;
  if (auto made = create_buffers(device, objects, size); !made) return made;
  if (auto made = create_bindings(device, objects); !made) return made;
  auto hang = gpu::create_hang(device, hooks_.hang_first_submission);
  if (!hang) return fail(hang.error());
  objects.hang = std::move(*hang);

  std::uint32_t phase = first_phase;
  for (std::uint64_t round = 0; !control.stopping(); ++round) {
    gpu::Params params{phase, 0, words, 0};
    if (hooks_.skip_last_word_from_round && round >= *hooks_.skip_last_word_from_round) params.words = words - 1;

    const bool wait_for_hang = objects.hang.event.get() != VK_NULL_HANDLE && round == 0;
    auto submitted = gpu::record_and_submit(device, objects.commands,
                                            [&] { record_round(device, objects, params, rows, wait_for_hang); });
    if (!submitted) return submitted;

    auto checked = mapped(objects.readback, round, [&](std::span<const std::byte> bytes) {
      FailureFacts facts;
      auto words_checked = check_vram_words(bytes, phase, &facts);
      if (!words_checked && hooks_.ignore_mismatch) return Result<void>{};
      if (!words_checked) control.record_failure(std::move(facts));
      return words_checked;
    });
    if (!checked) return checked;
    control.add(size);
    phase = ~phase;
  }
  return {};
}

}  // namespace zirtavo
