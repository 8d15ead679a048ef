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

// Everything the loop creates. The destructor lets the device finish before any of it goes.
struct VramObjects {
  explicit VramObjects(gpu::Device& device) : device(device) {}
  VramObjects(const VramObjects&) = delete;
  VramObjects& operator=(const VramObjects&) = delete;
  ~VramObjects() { gpu::settle(device, hang); }

  gpu::Device& device;
  gpu::Owned<VkShaderModule> shader;
  gpu::Owned<VkDescriptorSetLayout> set_layout;
  gpu::Owned<VkPipelineLayout> layout;
  gpu::Owned<VkPipeline> pipeline;
  gpu::Buffer storage;
  gpu::Buffer readback;
  gpu::Buffer uniform;
  gpu::Owned<VkDescriptorPool> descriptors;
  VkDescriptorSet set = VK_NULL_HANDLE;
  gpu::Owned<VkCommandPool> command_pool;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  gpu::Owned<VkEvent> hang;
};

Result<void> create_pipeline(gpu::Device& device, VramObjects& objects) {
  auto shader = device.create_shader(vram_comp_spirv);
  if (!shader) return fail(shader.error());
  objects.shader = std::move(*shader);

  const VkDescriptorSetLayoutBinding bindings[] = {
      {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
  };
  auto set_layout = device.create_set_layout(bindings);
  if (!set_layout) return fail(set_layout.error());
  objects.set_layout = std::move(*set_layout);
  auto layout = device.create_pipeline_layout(objects.set_layout.get());
  if (!layout) return fail(layout.error());
  objects.layout = std::move(*layout);

  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = objects.shader.get();
  info.stage.pName = "verify";
  info.layout = objects.layout.get();
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (const VkResult created =
          device.fn().vkCreateComputePipelines(device.handle(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
      created != VK_SUCCESS) {
    return fail(device.report("vkCreateComputePipelines", created));
  }
  objects.pipeline = gpu::Owned<VkPipeline>(device.handle(), device.fn().vkDestroyPipeline, pipeline);
  return {};
}

Result<void> create_buffers(gpu::Device& device, VramObjects& objects, VkDeviceSize size) {
  auto storage = device.create_buffer(size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                      gpu::MemoryUse::device_local);
  if (!storage) return fail(storage.error());
  objects.storage = std::move(*storage);
  auto readback = device.create_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, gpu::MemoryUse::host_readback);
  if (!readback) return fail(readback.error());
  objects.readback = std::move(*readback);
  auto uniform = device.create_buffer(sizeof(gpu::Params),
                                      VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      gpu::MemoryUse::device_local);
  if (!uniform) return fail(uniform.error());
  objects.uniform = std::move(*uniform);
  return {};
}

Result<void> create_bindings(gpu::Device& device, VramObjects& objects) {
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
  auto descriptors = device.create_descriptor_pool(sizes);
  if (!descriptors) return fail(descriptors.error());
  objects.descriptors = std::move(*descriptors);
  auto set = device.allocate_set(objects.descriptors.get(), objects.set_layout.get());
  if (!set) return fail(set.error());
  objects.set = *set;

  const VkDescriptorBufferInfo storage{objects.storage.buffer.get(), 0, VK_WHOLE_SIZE};
  const VkDescriptorBufferInfo uniform{objects.uniform.buffer.get(), 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet writes[2]{};
  writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  writes[0].dstSet = objects.set;
  writes[0].dstBinding = 0;
  writes[0].descriptorCount = 1;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  writes[0].pBufferInfo = &storage;
  writes[1] = writes[0];
  writes[1].dstBinding = 1;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  writes[1].pBufferInfo = &uniform;
  device.fn().vkUpdateDescriptorSets(device.handle(), 2, writes, 0, nullptr);

  auto command_pool = device.create_command_pool();
  if (!command_pool) return fail(command_pool.error());
  objects.command_pool = std::move(*command_pool);
  auto commands = device.allocate_commands(objects.command_pool.get());
  if (!commands) return fail(commands.error());
  objects.commands = *commands;
  return {};
}

// One round's commands: write the uniform, fill the buffer, copy it to the readback buffer.
void record_round(const gpu::Device& device, const VramObjects& objects, const gpu::Params& params,
                  std::uint32_t rows, bool wait_for_hang) {
  const auto& fn = device.fn();
  const VkCommandBuffer commands = objects.commands;
  if (wait_for_hang) {
    const VkEvent hang = objects.hang.get();
    fn.vkCmdWaitEvents(commands, 1, &hang, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, nullptr, 0,
                       nullptr, 0, nullptr);
  }
  // The previous round read the uniform and the storage buffer and wrote the readback buffer.
  gpu::memory_barrier(device, commands, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                      VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                      VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  fn.vkCmdUpdateBuffer(commands, objects.uniform.buffer.get(), 0, sizeof params, &params);
  gpu::memory_barrier(device, commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_UNIFORM_READ_BIT);
  fn.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipeline.get());
  fn.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.layout.get(), 0, 1, &objects.set, 0,
                             nullptr);
  fn.vkCmdDispatch(commands, row_workgroups, rows, 1);
  gpu::memory_barrier(device, commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  const VkBufferCopy whole{0, 0, objects.storage.size};
  fn.vkCmdCopyBuffer(commands, objects.storage.buffer.get(), objects.readback.buffer.get(), 1, &whole);
  gpu::memory_barrier(device, commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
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
  if (hooks_.hang_first_submission) {
    auto hang = device.create_event();
    if (!hang) return fail(hang.error());
    objects.hang = std::move(*hang);
  }

  std::uint32_t phase = first_phase;
  for (std::uint64_t round = 0; !control.stopping(); ++round) {
    gpu::Params params{phase, 0, words, 0};
    if (hooks_.skip_last_word_from_round && round >= *hooks_.skip_last_word_from_round) params.words = words - 1;

    if (auto begun = gpu::begin_commands(device, objects.command_pool.get(), objects.commands); !begun) return begun;
    record_round(device, objects, params, rows, objects.hang.get() != VK_NULL_HANDLE && round == 0);
    if (auto ended = gpu::end_commands(device, objects.commands); !ended) return ended;
    if (auto submitted = device.submit(objects.commands); !submitted) return submitted;

    auto checked = mapped(objects.readback, [&](std::span<const std::byte> bytes) {
      if (hooks_.on_readback) hooks_.on_readback(round, bytes);
      return check_vram_words(bytes, phase);
    });
    if (!checked) return checked;
    control.add(size);
    phase = ~phase;
  }
  return {};
}

}  // namespace zirtavo
