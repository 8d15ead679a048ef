#pragma once
// The Vulkan layer under Graphics, private to render_gpu: the instance with its adapters, the
// device with its queue, and small owners for every Vulkan object a run creates. Each owner
// destroys its object when it goes away, so no early return can leak one.

#include <volk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "render_gpu/graphics.hpp"

namespace zirtavo::gpu {

// "VK_ERROR_DEVICE_LOST" and the like.
std::string_view result_name(VkResult result);

// The text of a failed Vulkan call: "vkCreateBuffer failed: VK_ERROR_OUT_OF_DEVICE_MEMORY".
std::string call_failure(std::string_view call, VkResult result);

// An object created from a device, destroyed with the device's matching function.
template <class Handle>
class Owned {
 public:
  using Destroy = void(VKAPI_PTR*)(VkDevice, Handle, const VkAllocationCallbacks*);

  Owned() = default;
  Owned(VkDevice device, Destroy destroy, Handle handle) : device_(device), destroy_(destroy), handle_(handle) {}
  Owned(Owned&& other) noexcept
      : device_(other.device_), destroy_(other.destroy_), handle_(std::exchange(other.handle_, VK_NULL_HANDLE)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      device_ = other.device_;
      destroy_ = other.destroy_;
      handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  Handle get() const { return handle_; }

 private:
  void reset() {
    if (handle_ != VK_NULL_HANDLE) destroy_(device_, handle_, nullptr);
    handle_ = VK_NULL_HANDLE;
  }

  VkDevice device_ = VK_NULL_HANDLE;
  Destroy destroy_ = nullptr;
  Handle handle_ = VK_NULL_HANDLE;
};

// A Vulkan instance with the error messenger that feeds the device-error slot.
class Instance {
 public:
  // Fails when there is no Vulkan loader or no driver: to the caller that is a machine without
  // an adapter.
  static Result<Instance> create(std::shared_ptr<DeviceErrorSlot> errors);

  Instance(Instance&& other) noexcept;
  Instance& operator=(Instance&&) = delete;
  Instance(const Instance&) = delete;
  ~Instance();

  VkInstance handle() const { return handle_; }

  // Every physical device in the driver's order, with what the adapter choice needs.
  struct Adapter {
    VkPhysicalDevice handle = VK_NULL_HANDLE;
    AdapterInfo info;
  };
  Result<std::vector<Adapter>> adapters() const;

 private:
  Instance(VkInstance handle, std::shared_ptr<DeviceErrorSlot> errors);

  VkInstance handle_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  std::shared_ptr<DeviceErrorSlot> errors_;
};

// Where a buffer's memory should live.
enum class MemoryUse : std::uint8_t { device_local, host_readback };

// A buffer and the memory bound to it; the buffer goes first when the pair is destroyed.
struct Buffer {
  Owned<VkDeviceMemory> memory;
  Owned<VkBuffer> buffer;
  VkDeviceSize size = 0;
  bool host_coherent = false;
};

struct Image {
  Owned<VkDeviceMemory> memory;
  Owned<VkImage> image;
  Owned<VkImageView> view;
};

// A pipeline layout made of one descriptor set layout; the pipeline layout goes first.
struct Layout {
  Owned<VkDescriptorSetLayout> set;
  Owned<VkPipelineLayout> pipeline;
};

// One buffer bound whole to one binding of a descriptor set.
struct BufferBinding {
  std::uint32_t binding = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  VkBuffer buffer = VK_NULL_HANDLE;
};

// A descriptor pool and the one set allocated from it; the set goes with the pool.
struct Descriptors {
  Owned<VkDescriptorPool> pool;
  VkDescriptorSet set = VK_NULL_HANDLE;
};

// A command pool and its only command buffer, which every round records again.
struct Commands {
  Owned<VkCommandPool> pool;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
};

// The 16-byte uniform shared by both shaders, written little-endian.
struct Params {
  std::uint32_t phase = 0;
  std::uint32_t turns = 0;
  std::uint32_t words = 0;
  std::uint32_t reserved = 0;
};

// The logical device, its one queue (graphics and compute), and the fence of its submissions.
// It keeps the instance alive for as long as it exists.
class Device {
 public:
  static Result<std::unique_ptr<Device>> open(Instance instance, VkPhysicalDevice adapter,
                                              std::shared_ptr<DeviceErrorSlot> errors);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  VkDevice handle() const { return handle_; }
  const VolkDeviceTable& fn() const { return table_; }
  DeviceErrorSlot& errors() { return *errors_; }

  // Records a failed call as a device error and returns its text, for the caller to return too.
  std::string report(std::string_view call, VkResult result);

  // Submits one command buffer; the next poll waits for it.
  Result<void> submit(VkCommandBuffer commands);
  // Waits up to `limit` for the last submission to complete.
  Result<void> poll(std::chrono::nanoseconds limit);
  // Waits until the device has nothing left to do, so the caller may destroy what it used.
  void wait_idle();

  Result<Buffer> create_buffer(VkDeviceSize size, VkBufferUsageFlags usage, MemoryUse use);
  // The buffer that holds a round's Params; the round's own commands write it.
  Result<Buffer> create_uniform_buffer();
  // A buffer that a round copies its result into, for the processor to map and check.
  Result<Buffer> create_readback_buffer(VkDeviceSize size);
  Result<Image> create_target(std::uint32_t width, std::uint32_t height, VkFormat format);
  Result<Owned<VkShaderModule>> create_shader(std::span<const std::uint32_t> spirv);
  // The descriptor set layout of `bindings` and a pipeline layout made of it alone.
  Result<Layout> create_layout(std::span<const VkDescriptorSetLayoutBinding> bindings);
  Result<Owned<VkPipeline>> create_compute_pipeline(const VkComputePipelineCreateInfo& info);
  Result<Owned<VkPipeline>> create_graphics_pipeline(const VkGraphicsPipelineCreateInfo& info);
  // A pool with room for one set of `layout`, that set, and every binding pointed at its buffer.
  Result<Descriptors> create_descriptors(VkDescriptorSetLayout layout, std::span<const BufferBinding> bindings);
  Result<Owned<VkCommandPool>> create_command_pool();
  Result<VkCommandBuffer> allocate_commands(VkCommandPool pool);
  // A command pool with its one command buffer allocated.
  Result<Commands> create_commands();
  Result<Owned<VkEvent>> create_event();

  // Creates an object whose create function has the usual (device, info, allocator, out) shape.
  template <class Handle, class Info>
  Result<Owned<Handle>> create(std::string_view call,
                               VkResult(VKAPI_PTR* create_function)(VkDevice, const Info*,
                                                                    const VkAllocationCallbacks*, Handle*),
                               typename Owned<Handle>::Destroy destroy, const Info& info) {
    Handle handle = VK_NULL_HANDLE;
    const VkResult result = create_function(handle_, &info, nullptr, &handle);
    if (result != VK_SUCCESS) return fail(report(call, result));
    return Owned<Handle>(handle_, destroy, handle);
  }

 private:
  Device(Instance instance, VkPhysicalDevice adapter, std::shared_ptr<DeviceErrorSlot> errors);

  Result<Owned<VkDeviceMemory>> allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required,
                                         VkMemoryPropertyFlags preferred, bool* host_coherent);

  Instance instance_;
  VkPhysicalDevice adapter_ = VK_NULL_HANDLE;
  std::shared_ptr<DeviceErrorSlot> errors_;
  VkPhysicalDeviceMemoryProperties memory_{};
  VkDevice handle_ = VK_NULL_HANDLE;
  VolkDeviceTable table_{};
  std::uint32_t queue_family_ = 0;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
};

// Records commands into `commands`, the only command buffer of `pool`, between begin and end.
Result<void> begin_commands(Device& device, VkCommandPool pool, VkCommandBuffer commands);
Result<void> end_commands(Device& device, VkCommandBuffer commands);

// Records a round into `commands` with `record`, then submits it; the next poll waits for it.
Result<void> record_and_submit(Device& device, const Commands& commands, const std::function<void()>& record);

// A global memory barrier between two groups of pipeline stages.
void memory_barrier(const Device& device, VkCommandBuffer commands, VkPipelineStageFlags source_stages,
                    VkAccessFlags source_access, VkPipelineStageFlags destination_stages,
                    VkAccessFlags destination_access);

// Records the write of `params` into `uniform` and the barrier after which the `reader` stages
// see it.
void write_params(const Device& device, VkCommandBuffer commands, const Buffer& uniform, const Params& params,
                  VkPipelineStageFlags reader);

// The last barrier of a round: what the transfers wrote into the readback buffer becomes visible
// to the processor once the submission completes.
void readback_barrier(const Device& device, VkCommandBuffer commands);

// The test fault that keeps the first submission from ever finishing in time: an event that
// nothing sets before settle. No event at all when the fault is not `wanted`.
Result<Owned<VkEvent>> create_hang_event(Device& device, bool wanted);

// Records a wait on the hang event ahead of every transfer of the submission.
void record_hang_wait(const Device& device, VkCommandBuffer commands, const Owned<VkEvent>& hang);

// Called first thing in the destructor of a run's objects, before any of them is destroyed: sets
// the test fault's hang event, if there is one, so the device can finish, then waits until the
// device is idle. This is what makes the release safe after a round that did not finish in time.
void settle(Device& device, const Owned<VkEvent>& hang);

}  // namespace zirtavo::gpu
