// The 3D render check: every frame ray-traces a lit sphere over a 512 x 512 rgba8uint target,
// copies it to a buffer the processor can map, and checks the per-pixel tags and the scene.

#include <cstdint>

#include "render_gpu/graphics.hpp"
#include "render_gpu/vulkan.hpp"
#include "render_gpu/shaders/render_frag.spv.h"
#include "render_gpu/shaders/render_vert.spv.h"

namespace zirtavo {
namespace {

// Has to agree with the width of 512 and the centre pixel (256, 256) that check_frame holds as its
// own constants.
constexpr std::uint32_t side = 512;
// 512 * 512 * 4 = 1048576 bytes; the product is formed in 32 bits before it is widened, and fits
// easily.
constexpr VkDeviceSize frame_bytes = side * side * 4;
constexpr std::uint32_t turns = 48;
// An unsigned integer format stores the shader's values without scaling or rounding, so
// check_frame can compare tags exactly.
constexpr VkFormat target_format = VK_FORMAT_R8G8B8A8_UINT;

// Everything the loop creates. The destructor lets the device finish before any of it goes
// (or leaves all of it to a device that does not finish).
struct RenderObjects {
  explicit RenderObjects(gpu::Device& device) : device(device) {}
  RenderObjects(const RenderObjects&) = delete;
  RenderObjects& operator=(const RenderObjects&) = delete;
  // The body runs before the members are destroyed, so settle still finds every handle alive.
  // Early returns from render come through here too, possibly before hang was filled.
  ~RenderObjects() { gpu::settle(device, hang); }

  // Members are destroyed in reverse order of declaration, so the framebuffer goes before the
  // image and render pass it refers to, and the pipeline before its layout. Keep a new member
  // below whatever it depends on.
  gpu::Device& device;
  gpu::Owned<VkShaderModule> vertex;
  gpu::Owned<VkShaderModule> fragment;
  gpu::Layout layout;
  gpu::Owned<VkRenderPass> render_pass;
  gpu::Owned<VkPipeline> pipeline;
  gpu::Image target;
  gpu::Owned<VkFramebuffer> framebuffer;
  gpu::Buffer readback;
  gpu::Buffer uniform;
  gpu::Descriptors descriptors;
  gpu::Commands commands;
  gpu::Hang hang;
};

// The pass clears the target, draws, and leaves it ready to be copied.
Result<void> create_render_pass(gpu::Device& device, RenderObjects& objects) {
  VkAttachmentDescription attachment{};
  attachment.format = target_format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Undefined lets the pass begin whatever layout the image is in, be it fresh or left by the last
  // copy. The old contents may be lost, which is fine because the pass clears them.
  attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The pass makes this transition itself, so record_frame needs no image barrier before its copy,
  // which names the same layout.
  attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;

  const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &colour;

  // Before: the previous frame's copy must have read the target. After: the copy reads it.
  const VkSubpassDependency dependencies[] = {
      {VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0},
      {0, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0},
  };

  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = 1;
  info.pAttachments = &attachment;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 2;
  info.pDependencies = dependencies;
  auto render_pass = device.create<VkRenderPass>("vkCreateRenderPass", device.fn().vkCreateRenderPass,
                                                 device.fn().vkDestroyRenderPass, info);
  if (!render_pass) return fail(render_pass.error());
  objects.render_pass = std::move(*render_pass);
  return {};
}

// Each object moves into objects as soon as it exists, so a later failure leaves the cleanup to
// the destructor. The render pass is made here because the pipeline is built against it;
// create_target_and_buffers needs it afterwards for the framebuffer.
Result<void> create_pipeline(gpu::Device& device, RenderObjects& objects) {
  auto vertex = device.create_shader(render_vert_spirv);
  if (!vertex) return fail(vertex.error());
  objects.vertex = std::move(*vertex);
  auto fragment = device.create_shader(render_frag_spirv);
  if (!fragment) return fail(fragment.error());
  objects.fragment = std::move(*fragment);

  // create_bindings must use the same binding number and descriptor type.
  const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                             nullptr};
  auto layout = device.create_layout({&binding, 1});
  if (!layout) return fail(layout.error());
  objects.layout = std::move(*layout);
  if (auto made = create_render_pass(device, objects); !made) return made;

  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = objects.vertex.get();
  stages[0].pName = "vertex";
  // Copies the structure type and the zeroed fields; stage, module and entry point are then
  // replaced.
  stages[1] = stages[0];
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = objects.fragment.get();
  stages[1].pName = "fragment";

  // No attributes come from buffers, so the vertex shader has to produce the positions of the
  // three drawn vertices by itself.
  VkPipelineVertexInputStateCreateInfo no_vertex_buffers{};
  no_vertex_buffers.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(side), static_cast<float>(side), 0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, {side, side}};
  VkPipelineViewportStateCreateInfo viewports{};
  viewports.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewports.viewportCount = 1;
  viewports.pViewports = &viewport;
  viewports.scissorCount = 1;
  viewports.pScissors = &scissor;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Without culling, the winding of the triangle cannot make it disappear.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;  // no sample mask: all ones
  VkPipelineColorBlendAttachmentState no_blending{};
  // A zeroed mask would write nothing. Alpha must be included because it carries the tag that
  // check_frame reads as the fourth byte.
  no_blending.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &no_blending;

  // The depth-stencil state may stay null because the subpass has no such attachment.
  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &no_vertex_buffers;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewports;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.layout = objects.layout.pipeline.get();
  info.renderPass = objects.render_pass.get();
  info.subpass = 0;
  auto pipeline = device.create_graphics_pipeline(info);
  if (!pipeline) return fail(pipeline.error());
  objects.pipeline = std::move(*pipeline);
  return {};
}

// Runs after create_pipeline, whose render pass the framebuffer is created against.
Result<void> create_target_and_buffers(gpu::Device& device, RenderObjects& objects) {
  auto target = device.create_target(side, side, target_format);
  if (!target) return fail(target.error());
  objects.target = std::move(*target);

  const VkImageView view = objects.target.view.get();
  VkFramebufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  info.renderPass = objects.render_pass.get();
  info.attachmentCount = 1;
  info.pAttachments = &view;
  info.width = side;
  info.height = side;
  info.layers = 1;
  auto framebuffer = device.create<VkFramebuffer>("vkCreateFramebuffer", device.fn().vkCreateFramebuffer,
                                                  device.fn().vkDestroyFramebuffer, info);
  if (!framebuffer) return fail(framebuffer.error());
  objects.framebuffer = std::move(*framebuffer);

  // Holds exactly one frame. Its size also sets how many pixels check_frame visits: 1048576 / 4 =
  // 262144.
  auto readback = device.create_readback_buffer(frame_bytes);
  if (!readback) return fail(readback.error());
  objects.readback = std::move(*readback);
  auto uniform = device.create_uniform_buffer();
  if (!uniform) return fail(uniform.error());
  objects.uniform = std::move(*uniform);
  return {};
}

// The descriptor set that binds the uniform, and the command buffer of the frames.
Result<void> create_bindings(gpu::Device& device, RenderObjects& objects) {
  // The set is written once, since all frames share this uniform buffer and only its contents
  // change.
  const gpu::BufferBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, objects.uniform.buffer.get()};
  auto descriptors = device.create_descriptors(objects.layout.set.get(), {&binding, 1});
  if (!descriptors) return fail(descriptors.error());
  objects.descriptors = std::move(*descriptors);
  // One command buffer is enough because render waits for a frame to finish, inside mapped, before
  // it records the next.
  auto commands = device.create_commands();
  if (!commands) return fail(commands.error());
  objects.commands = std::move(*commands);
  return {};
}

// The defaults give a normal frame; render sets these flags anew for each round from the test
// hooks.
struct FrameFaults {
  bool wait_for_hang = false;
  bool skip_draw = false;
  bool skip_pass = false;
};

// One frame's commands: write the uniform, clear and draw the target, copy it to the readback
// buffer row by row from the top.
void record_frame(const gpu::Device& device, const RenderObjects& objects, const gpu::Params& params,
                  FrameFaults faults) {
  const auto& fn = device.fn();
  const VkCommandBuffer commands = objects.commands.buffer;
  // Recorded ahead of the rest, so that the frame's work comes after the wait.
  if (faults.wait_for_hang) gpu::record_hang_wait(device, commands, objects.hang);
  // The previous frame read the uniform and wrote the readback buffer.
  gpu::memory_barrier(device, commands, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  // Must stay outside the render pass, where Vulkan does not allow transfer commands. The last
  // argument names the stage that reads the values.
  gpu::write_params(device, commands, objects.uniform, params, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);

  // Without the pass, the copy delivers the previous frame again and its tags are one frame old:
  // in frame 5, pixel (0, 0) reads 4 where 5 is expected.
  if (!faults.skip_pass) {
    VkClearValue clear{};
    // The uint32 member is the one that matches an unsigned integer format.
    clear.color.uint32[0] = 0;
    clear.color.uint32[1] = 0;
    clear.color.uint32[2] = 0;
    clear.color.uint32[3] = 0;
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = objects.render_pass.get();
    begin.framebuffer = objects.framebuffer.get();
    begin.renderArea = {{0, 0}, {side, side}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    fn.vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // Without the draw, all bytes stay at the clear value 0. In frame 0, pixel (0, 0) still
    // passes, as its expected tag is 0, but pixel (1, 0) expects 1 and fails.
    if (!faults.skip_draw) {
      fn.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, objects.pipeline.get());
      fn.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, objects.layout.pipeline.get(), 0, 1,
                                 &objects.descriptors.set, 0, nullptr);
      // This single triangle has to cover the whole target, because check_frame expects a tag in
      // every pixel, background included.
      fn.vkCmdDraw(commands, 3, 1, 0, 0);
    }
    fn.vkCmdEndRenderPass(commands);
  }

  VkBufferImageCopy copy{};
  copy.bufferOffset = 0;
  // Counted in pixels, not bytes. Rows follow each other without padding, so pixel (x, y) starts
  // at byte 4 * (512 * y + x), as check_frame assumes; the centre (256, 256) is at 525312.
  copy.bufferRowLength = side;
  copy.bufferImageHeight = side;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageOffset = {0, 0, 0};
  copy.imageExtent = {side, side, 1};
  fn.vkCmdCopyImageToBuffer(commands, objects.target.image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            objects.readback.buffer.get(), 1, &copy);
  // In Vulkan, waiting for a submission does not by itself make its writes visible to the
  // processor, so a barrier has to follow the copy.
  gpu::readback_barrier(device, commands);
}

}  // namespace

Result<void> Graphics::render(WorkControl& control) {
  gpu::Device& device = *device_;
  // Declared before anything is created, so that every return below, successful or not, goes
  // through its destructor.
  RenderObjects objects(device);
  if (auto made = create_pipeline(device, objects); !made) return made;
  if (auto made = create_target_and_buffers(device, objects); !made) return made;
  if (auto made = create_bindings(device, objects); !made) return made;
  auto hang = gpu::create_hang(device, hooks_.hang_first_submission);
  if (!hang) return fail(hang.error());
  objects.hang = std::move(*hang);

  // Wrapping at 2^32 does not disturb the tags, which use the low 8 bits: frame 255 is followed by
  // 256, which counts as 0 again.
  std::uint32_t frame = 0;
  // A stop request is seen between frames, so a submitted frame is still waited for and checked.
  // If the stop is already set, the loop runs no frame and the result is success.
  for (std::uint64_t round = 0; !control.stopping(); ++round, ++frame) {
    FrameFaults faults;
    faults.wait_for_hang = objects.hang.event.get() != VK_NULL_HANDLE && round == 0;
    // An empty optional never equals a round, so an unset hook leaves the flag false.
    faults.skip_draw = hooks_.skip_draw_in_round == round;
    // Leaving out the pass only makes sense once a pass has put the target in its copy layout.
    faults.skip_pass = round > 0 && hooks_.skip_pass_in_round == round;

    // The shader receives the same frame value that check_frame gets below; the two must match for
    // the tags to agree.
    const gpu::Params params{frame, turns, 0, 0};
    auto submitted =
        gpu::record_and_submit(device, objects.commands, [&] { record_frame(device, objects, params, faults); });
    if (!submitted) return submitted;

    // Waits for this frame before reading it, so frames never overlap in the shared target,
    // uniform and buffers. The lambda may capture locals by reference because mapped calls it
    // before returning.
    auto checked = mapped(objects.readback, round,
                          [&](std::span<const std::byte> bytes) {
                            FailureFacts facts;
                            auto frame_checked = check_frame(bytes, frame, &facts);
                            // Returns before the facts are recorded, so an ignored mismatch leaves
                            // no trace and the frame counts as done.
                            if (!frame_checked && hooks_.ignore_mismatch) return Result<void>{};
                            // Facts are recorded here because mapped passes on just the message. A
                            // timeout or a refused mapping never reaches this check and so records
                            // none.
                            if (!frame_checked) control.record_failure(std::move(facts));
                            return frame_checked;
                          });
    if (!checked) return checked;
    // Reached once the frame has passed, or its mismatch was ignored. The unit is one frame,
    // whereas the VRAM loop adds bytes.
    control.add(1);
  }
  return {};
}

}  // namespace zirtavo
