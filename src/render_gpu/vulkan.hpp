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

// How long the release of a run's objects waits for work that is still on the device.
inline constexpr std::chrono::seconds release_wait_limit{5};

class Device;

// An object created from a device, destroyed with the device's matching function, unless the
// device was abandoned (see Device), when the object stays with the device for good. The device
// outlives every object created from it.
template <class Handle>
class Owned {
 public:
  using Destroy = void(VKAPI_PTR*)(VkDevice, Handle, const VkAllocationCallbacks*);

  Owned() = default;
  Owned(const Device& device, Destroy destroy, Handle handle) : device_(&device), destroy_(destroy), handle_(handle) {}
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
  void reset();

  const Device* device_ = nullptr;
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

  // Gives the instance up without destroying it, for a device that must never be destroyed:
  // the error messenger goes (its callback writes into the error slot, which may go away), the
  // instance itself stays with the driver until the process ends.
  void abandon();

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
//
// A device whose submitted work is still running after a bounded wait is abandoned: a hung or
// lost GPU may still read and write everything the work uses, so nothing created from the device,
// nor the device, its fence and its instance, is destroyed or freed any more. This is the one
// leak the program makes on purpose; the alternative is to hang for good or to free memory under
// the GPU. The run that saw it fails with its own message and the program goes on to its report.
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
  // Waits up to `limit` for the submitted work that no poll saw complete, so that the caller may
  // destroy what it used. True when nothing runs on the device any more (the work completed, or
  // the device is lost); false when the work still runs, and the device is then abandoned.
  bool finish(std::chrono::nanoseconds limit);
  // True once a bounded wait gave up on the device: nothing created from it is destroyed.
  bool abandoned() const { return abandoned_; }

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
    return Owned<Handle>(*this, destroy, handle);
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
  // A submission went to the queue and no wait has seen it complete.
  bool in_flight_ = false;
  bool abandoned_ = false;
};

template <class Handle>
void Owned<Handle>::reset() {
  if (handle_ != VK_NULL_HANDLE && !device_->abandoned()) destroy_(device_->handle(), handle_, nullptr);
  handle_ = VK_NULL_HANDLE;
}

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

// The test fault that keeps the first submission from finishing in time: an event that nothing
// sets before settle (or ever). No event at all when the fault is not wanted.
struct Hang {
  Owned<VkEvent> event;
  bool set_at_release = true;
};
Result<Hang> create_hang(Device& device, SubmissionHang wanted);

// Records a wait on the hang event ahead of every transfer of the submission.
void record_hang_wait(const Device& device, VkCommandBuffer commands, const Hang& hang);

// Called first thing in the destructor of a run's objects, before any of them is destroyed: sets
// the test fault's hang event, if there is one and it is meant to be set, then waits up to
// `release_wait_limit` for the work still on the device. This is what makes the release safe
// after a round that did not finish in time; when the work still runs, the device is abandoned
// and the objects stay with it.
void settle(Device& device, const Hang& hang);

}  // namespace zirtavo::gpu
