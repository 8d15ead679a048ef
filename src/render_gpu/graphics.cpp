#include "render_gpu/graphics.hpp"

#include <chrono>
#include <vector>

#include "render_gpu/vulkan.hpp"

namespace zirtavo {

void DeviceErrorSlot::store(std::string text) {
  const std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::optional<std::string> DeviceErrorSlot::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(text_, std::nullopt);
}

Graphics::Graphics(std::optional<std::uint64_t> vram_mib, AdapterInfo adapter, std::unique_ptr<gpu::Device> device)
    : vram_mib_(vram_mib), adapter_(std::move(adapter)), device_(std::move(device)) {}

Graphics::Graphics(Graphics&&) noexcept = default;
Graphics& Graphics::operator=(Graphics&&) noexcept = default;
Graphics::~Graphics() = default;

Result<Graphics> Graphics::prepare(std::optional<std::uint64_t> vram_mib, AdapterPolicy policy) {
  if (vram_mib) {
    if (auto sized = check_vram_size(*vram_mib); !sized) return fail(sized.error());
  }

  // Without a loader, a driver or an adapter the machine simply has no GPU to test.
  auto errors = std::make_shared<DeviceErrorSlot>();
  auto instance = gpu::Instance::create(errors);
  if (!instance) return fail(std::string(no_hardware_gpu_message));
  auto adapters = instance->adapters();
  if (!adapters) return fail(std::string(no_hardware_gpu_message));

  std::vector<AdapterInfo> infos;
  for (const auto& adapter : *adapters) infos.push_back(adapter.info);
  const auto chosen = choose_adapter(infos, policy);
  if (!chosen) return fail(std::string(no_hardware_gpu_message));
  const auto& adapter = (*adapters)[*chosen];

  if (vram_mib) {
    if (auto fits = check_buffer_capacity(*vram_mib, adapter.info); !fits) return fail(fits.error());
  }

  auto device = gpu::Device::open(std::move(*instance), adapter.handle, errors);
  if (!device) return fail(device.error());
  // The slot starts empty: only what the device reports from now on belongs to a run.
  errors->take();
  return Graphics(vram_mib, adapter.info, std::move(*device));
}

Result<void> Graphics::run(WorkControl& control) {
  if (device_->abandoned()) return fail(std::string(abandoned_device_message));
  if (hooks_.device_error_during_run) device_->errors().store(*hooks_.device_error_during_run);
  Result<void> outcome = vram_mib_ ? vram(control) : render(control);
  // Only work that did not finish in time leaves the device abandoned, and that run has already
  // failed; a run never passes on a device it had to give up.
  if (device_->abandoned() && outcome) outcome = fail(std::string(abandoned_device_message));
  // A device error is the real cause of whatever the loop saw, so it replaces the loop's message.
  if (auto device_error = device_->errors().take()) return fail(std::move(*device_error));
  return outcome;
}

Result<void> Graphics::mapped(const gpu::Buffer& readback, std::uint64_t round,
                              const std::function<Result<void>(std::span<const std::byte>)>& check) {
  if (auto done = device_->poll(std::chrono::seconds(5)); !done) return done;

  // Mapping completes at once here, because the work that writes the buffer is already done.
  const auto& fn = device_->fn();
  void* data = nullptr;
  if (hooks_.refuse_mapping ||
      fn.vkMapMemory(device_->handle(), readback.memory.get(), 0, VK_WHOLE_SIZE, 0, &data) != VK_SUCCESS) {
    return fail(std::string(mapping_failed_message));
  }
  if (!readback.host_coherent) {
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = readback.memory.get();
    range.offset = 0;
    range.size = VK_WHOLE_SIZE;
    if (const VkResult invalidated = fn.vkInvalidateMappedMemoryRanges(device_->handle(), 1, &range);
        invalidated != VK_SUCCESS) {
      fn.vkUnmapMemory(device_->handle(), readback.memory.get());
      return fail(device_->report("vkInvalidateMappedMemoryRanges", invalidated));
    }
  }
  const std::span<const std::byte> bytes(static_cast<const std::byte*>(data), static_cast<std::size_t>(readback.size));
  if (hooks_.on_readback) hooks_.on_readback(round, bytes);
  Result<void> checked = check(bytes);
  fn.vkUnmapMemory(device_->handle(), readback.memory.get());
  return checked;
}

}  // namespace zirtavo
