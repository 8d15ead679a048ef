/*
 * Wraps the Vulkan calls that open an adapter, create GPU objects and run one command buffer at a
 * time. Control runs from Instance::create through adapters to Device::open, whose factories hand
 * out the buffers, images, pipelines and command pools; record_and_submit then records and
 * submits, and poll or finish waits. Device tracks a submission with one fence, in_flight_ and
 * abandoned_, so a submission must be finished before the next one starts. Failures after the
 * device is open also go to an error slot shared with the debug messenger. Teardown waits for the
 * GPU for a limited time, and if the wait fails it leaves the device and instance undestroyed.
 */
#include "render_gpu/vulkan.hpp"

#include <array>
#include <cstring>
#include <mutex>

namespace zirtavo::gpu {
namespace {

// volk keeps the loader's entry points and the instance-level functions in global pointers.
// Every use of them (loading, instance calls, device creation) happens under this lock, so two
// GPU contexts opened from different threads never race on them. Device-level calls go through
// each device's own function table and need no lock.
std::unique_lock<std::mutex> lock_loader() {
  // The static is built on the first call, and C++ makes that thread-safe. The lock is returned by
  // value, so it lasts as long as the caller's variable; a caller that dropped the result would
  // unlock at once.
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

// Opens the Vulkan loader once per process; the outcome is kept for later callers.
VkResult initialize_loader() {
  // A failed outcome is kept as well: later calls return the same code and do not try to open the
  // loader again.
  static std::once_flag once;
  static VkResult outcome = VK_ERROR_INITIALIZATION_FAILED;
  std::call_once(once, [] { outcome = volkInitialize(); });
  return outcome;
}

bool has_instance_extension(const char* name) {
  // The usual two-step Vulkan listing: the first call gives the count, the second fills the array.
  // A result other than VK_SUCCESS, including VK_INCOMPLETE when the list grew between the calls,
  // counts as "not there", so the caller goes on without the extension.
  std::uint32_t count = 0;
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> extensions(count);
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) != VK_SUCCESS) return false;
  for (const auto& extension : extensions) {
    if (std::strcmp(extension.extensionName, name) == 0) return true;
  }
  return false;
}

// Errors that the driver or a validation layer reports on its own are the device's errors.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT /*types*/,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                void* slot) noexcept {
  if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0 && data != nullptr &&
      data->pMessage != nullptr) {
    // The driver calls this from its own frames, which an exception must never cross: a message
    // that cannot be kept (no memory for its copy) is lost.
    try {
      static_cast<DeviceErrorSlot*>(slot)->store(data->pMessage);
    } catch (...) {
    }
  }
  // VK_FALSE lets the Vulkan call that raised the message carry on as it would without a
  // messenger; VK_TRUE would ask for it to be aborted.
  return VK_FALSE;
}

// The default branch takes VK_PHYSICAL_DEVICE_TYPE_OTHER and any value a newer driver might
// report, so the mapping has a result for every input.
AdapterType adapter_type(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return AdapterType::discrete_gpu;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return AdapterType::integrated_gpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return AdapterType::virtual_gpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return AdapterType::cpu;
    default: return AdapterType::other;
  }
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. Codes without a case
// here, such as those of the surface and swapchain extensions, get the default text instead of a
// number.
std::string_view result_name(VkResult result) {
  switch (result) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_INCOMPLETE: return "VK_INCOMPLETE";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_FRAGMENTED_POOL: return "VK_ERROR_FRAGMENTED_POOL";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "VK_ERROR_OUT_OF_POOL_MEMORY";
    case VK_ERROR_UNKNOWN: return "VK_ERROR_UNKNOWN";
    default: return "VkResult outside the known codes";
  }
}

// Builds the one message format used for failed calls: "vkCreateFence" with VK_ERROR_DEVICE_LOST
// gives "vkCreateFence failed: VK_ERROR_DEVICE_LOST". It stores nothing, so it also serves where
// no Device exists yet; Device::report adds the storing.
std::string call_failure(std::string_view call, VkResult result) {
  std::string text(call);
  text += " failed: ";
  text += result_name(result);
  return text;
}

// ---- Instance ----

Instance::Instance(VkInstance handle, std::shared_ptr<DeviceErrorSlot> errors)
    : handle_(handle), errors_(std::move(errors)) {}

// The source is left with null handles, so its destructor returns early and the Vulkan instance is
// destroyed once. The messenger holds the raw address of the error slot, not of this object, so
// moving the Instance does not disturb it.
Instance::Instance(Instance&& other) noexcept
    : handle_(std::exchange(other.handle_, VK_NULL_HANDLE)),
      messenger_(std::exchange(other.messenger_, VK_NULL_HANDLE)),
      errors_(std::move(other.errors_)) {}

// Gives up the instance without destroying it, for a device that may still be running work. The
// messenger is still destroyed, because its callback writes through a raw pointer to the slot that
// errors_ may be the last to keep alive. The null handle then makes the destructor do nothing.
void Instance::abandon() {
  if (handle_ == VK_NULL_HANDLE) return;
  const auto lock = lock_loader();
  if (messenger_ != VK_NULL_HANDLE) vkDestroyDebugUtilsMessengerEXT(handle_, messenger_, nullptr);
  messenger_ = VK_NULL_HANDLE;
  handle_ = VK_NULL_HANDLE;
}

Instance::~Instance() {
  if (handle_ == VK_NULL_HANDLE) return;
  const auto lock = lock_loader();
  // The messenger is a child of the instance and has to go first. Both go before errors_ is
  // released, since members are destroyed after the destructor body, so a message raised during
  // vkDestroyInstance's preceding step still finds its slot.
  if (messenger_ != VK_NULL_HANDLE) vkDestroyDebugUtilsMessengerEXT(handle_, messenger_, nullptr);
  vkDestroyInstance(handle_, nullptr);
}

Result<Instance> Instance::create(std::shared_ptr<DeviceErrorSlot> errors) {
  const auto lock = lock_loader();
  if (const VkResult loaded = initialize_loader(); loaded != VK_SUCCESS) {
    return fail(call_failure("volkInitialize", loaded));
  }

  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = "Zirtavo Check";
  application.pEngineName = "Zirtavo Check";
  // Version 1.0 is enough for this instance, as the devices opened on it use core functions only.
  // The newer query for driver names is made on a separate instance in describe_adapter_drivers.
  application.apiVersion = VK_API_VERSION_1_0;

  // The messenger extension is there whenever the loader or a layer provides it; without it the
  // device can still report failures through the return values of its calls.
  const bool messenger = has_instance_extension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};

  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &application;
  info.enabledExtensionCount = messenger ? 1 : 0;
  info.ppEnabledExtensionNames = messenger ? extensions : nullptr;

  VkInstance handle = VK_NULL_HANDLE;
  if (const VkResult created = vkCreateInstance(&info, nullptr, &handle); created != VK_SUCCESS) {
    return fail(call_failure("vkCreateInstance", created));
  }
  // Fills the instance-level global pointers, among them vkCreateDebugUtilsMessengerEXT and
  // vkEnumeratePhysicalDevices, so it has to come before their first use. Device-level functions
  // are left out; Device::open loads them into its own table.
  volkLoadInstanceOnly(handle);
  Instance instance(handle, std::move(errors));

  if (messenger) {
    VkDebugUtilsMessengerCreateInfoEXT messenger_info{};
    messenger_info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    // Only errors are asked for, so warnings and information never reach the callback, which tests
    // the severity again itself.
    messenger_info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger_info.pfnUserCallback = on_debug_message;
    // A raw pointer, valid because the instance holds a share of the slot and destroys the
    // messenger before giving that share up.
    messenger_info.pUserData = instance.errors_.get();
    // The handle is written only on success: after a failure the call leaves its output
    // undefined, and the instance would destroy it.
    VkDebugUtilsMessengerEXT created_messenger = VK_NULL_HANDLE;
    if (const VkResult created = vkCreateDebugUtilsMessengerEXT(handle, &messenger_info, nullptr, &created_messenger);
        created != VK_SUCCESS) {
      return fail(call_failure("vkCreateDebugUtilsMessengerEXT", created));
    }
    instance.messenger_ = created_messenger;
  }
  return instance;
}

// The handles returned here belong to the Vulkan instance and are valid only while it lives, which
// is why Device::open takes over the Instance together with the chosen adapter.
Result<std::vector<Instance::Adapter>> Instance::adapters() const {
  const auto lock = lock_loader();
  std::uint32_t count = 0;
  if (const VkResult listed = vkEnumeratePhysicalDevices(handle_, &count, nullptr); listed != VK_SUCCESS) {
    return fail(call_failure("vkEnumeratePhysicalDevices", listed));
  }
  std::vector<VkPhysicalDevice> handles(count);
  if (const VkResult listed = vkEnumeratePhysicalDevices(handle_, &count, handles.data());
      listed != VK_SUCCESS && listed != VK_INCOMPLETE) {
    return fail(call_failure("vkEnumeratePhysicalDevices", listed));
  }
  // The second call writes back how many handles it filled. If an adapter vanished in between, say
  // 3 counted and 2 filled, the trim drops the null third entry. If one appeared, VK_INCOMPLETE is
  // accepted and the list holds those that fitted.
  handles.resize(count);

  std::vector<Adapter> adapters;
  for (VkPhysicalDevice handle : handles) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(handle, &properties);
    adapters.push_back({handle, AdapterInfo{properties.deviceName, adapter_type(properties.deviceType),
                                            properties.limits.maxStorageBufferRange}});
  }
  return adapters;
}

}  // namespace zirtavo::gpu

namespace zirtavo {

// Works on a short-lived instance of its own, without a messenger, and holds the loader lock
// throughout. The result contains copied text and numbers but no Vulkan handles, so it stays
// usable after that instance is gone.
Result<std::vector<AdapterDriver>> describe_adapter_drivers() {
  using namespace gpu;
  const auto lock = lock_loader();
  if (const VkResult loaded = initialize_loader(); loaded != VK_SUCCESS) {
    return fail(call_failure("volkInitialize", loaded));
  }
  // The driver's name and version text come through the 1.1 query of extended properties.
  std::uint32_t loader_version = VK_API_VERSION_1_0;
  // A 1.0 loader does not have this function, so its pointer is null and loader_version keeps the
  // 1.0 it started with.
  if (vkEnumerateInstanceVersion != nullptr) vkEnumerateInstanceVersion(&loader_version);
  const bool extended = loader_version >= VK_API_VERSION_1_1;

  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = "Zirtavo Check";
  application.pEngineName = "Zirtavo Check";
  // The driver properties structure became core in 1.2, so that version is requested when the
  // loader knows more than 1.0. A 1.0 implementation may refuse a higher number with
  // VK_ERROR_INCOMPATIBLE_DRIVER, hence the fallback.
  application.apiVersion = extended ? VK_API_VERSION_1_2 : VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &application;
  VkInstance handle = VK_NULL_HANDLE;
  if (const VkResult created = vkCreateInstance(&info, nullptr, &handle); created != VK_SUCCESS) {
    return fail(call_failure("vkCreateInstance", created));
  }
  volkLoadInstanceOnly(handle);
  // The instance goes with this function, whatever way it returns.
  const std::unique_ptr<VkInstance_T, void (*)(VkInstance)> owner(handle, [](VkInstance i) { vkDestroyInstance(i, nullptr); });

  std::uint32_t count = 0;
  if (const VkResult listed = vkEnumeratePhysicalDevices(handle, &count, nullptr); listed != VK_SUCCESS) {
    return fail(call_failure("vkEnumeratePhysicalDevices", listed));
  }
  std::vector<VkPhysicalDevice> devices(count);
  if (const VkResult listed = vkEnumeratePhysicalDevices(handle, &count, devices.data());
      listed != VK_SUCCESS && listed != VK_INCOMPLETE) {
    return fail(call_failure("vkEnumeratePhysicalDevices", listed));
  }
  devices.resize(count);
  std::vector<AdapterDriver> drivers;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(device, &properties);
    AdapterDriver driver;
    // strnlen stops at the end of the fixed array, so a name that filled it without a terminating
    // zero would still be read within bounds.
    driver.name.assign(properties.deviceName, strnlen(properties.deviceName, sizeof properties.deviceName));
    driver.vendor_id = properties.vendorID;
    driver.driver_version = properties.driverVersion;
    driver.type = adapter_type(properties.deviceType);
    // Both sides must be new enough: the instance for the extended query, and this adapter for the
    // 1.2 structure. With a 1.3 loader and a 1.1 adapter the block is skipped, and driver_name and
    // driver_info stay as AdapterDriver initialises them.
    if (extended && properties.apiVersion >= VK_API_VERSION_1_2 && vkGetPhysicalDeviceProperties2 != nullptr) {
      VkPhysicalDeviceDriverProperties names{};
      names.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
      VkPhysicalDeviceProperties2 properties2{};
      properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
      // The query fills each structure it finds on the pNext chain; names is linked here so that
      // one call returns the driver's texts along with the general properties.
      properties2.pNext = &names;
      vkGetPhysicalDeviceProperties2(device, &properties2);
      driver.driver_name.assign(names.driverName, strnlen(names.driverName, sizeof names.driverName));
      driver.driver_info.assign(names.driverInfo, strnlen(names.driverInfo, sizeof names.driverInfo));
    }
    drivers.push_back(std::move(driver));
  }
  return drivers;
}

}  // namespace zirtavo

namespace zirtavo::gpu {

// ---- Device ----

Device::Device(Instance instance, VkPhysicalDevice adapter, std::shared_ptr<DeviceErrorSlot> errors)
    : instance_(std::move(instance)), adapter_(adapter), errors_(std::move(errors)) {}

// Nothing may be destroyed while the GPU still uses it, so the wait comes first. Then the fence
// goes before its device, and the device before the instance, which is a member and is destroyed
// after this body. Vulkan also requires other objects created from the device to be gone by now. A
// null handle_ means open failed before there was a device.
Device::~Device() {
  if (handle_ == VK_NULL_HANDLE) return;
  if (!finish(release_wait_limit)) {
    // The device, its fence and the instance stay with the driver (see the class comment).
    instance_.abandon();
    return;
  }
  if (fence_ != VK_NULL_HANDLE) table_.vkDestroyFence(handle_, fence_, nullptr);
  table_.vkDestroyDevice(handle_, nullptr);
}

Result<std::unique_ptr<Device>> Device::open(Instance instance, VkPhysicalDevice adapter,
                                             std::shared_ptr<DeviceErrorSlot> errors) {
  // The Device object exists before any Vulkan call is made, so each early return below leaves the
  // clean-up to its destructor, which copes with a missing device or fence. The adapter must come
  // from the instance passed with it.
  std::unique_ptr<Device> device(new Device(std::move(instance), adapter, std::move(errors)));
  {
    // The inner scope ends the lock before device can be destroyed on a failed return. That
    // matters because destroying its Instance takes the same mutex, which one thread cannot lock
    // twice.
    const auto lock = lock_loader();
    vkGetPhysicalDeviceMemoryProperties(adapter, &device->memory_);

    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(adapter, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(adapter, &count, families.data());
    // One family must offer both kinds of work, so that a single queue runs everything and no
    // resource has to change owner between families. The mask is compared for equality: a
    // compute-only family yields just one of the two bits and is passed over.
    const VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    bool found = false;
    for (std::uint32_t i = 0; i < count && !found; ++i) {
      if ((families[i].queueFlags & wanted) == wanted && families[i].queueCount > 0) {
        device->queue_family_ = i;
        found = true;
      }
    }
    if (!found) return fail("The adapter has no queue for both graphics and compute work");

    // One queue and no optional feature or extension: only what every Vulkan device offers.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = device->queue_family_;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkPhysicalDeviceFeatures no_features{};
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.pEnabledFeatures = &no_features;
    if (const VkResult created = vkCreateDevice(adapter, &info, nullptr, &device->handle_); created != VK_SUCCESS) {
      // A failed call may leave its output undefined, and the destructor decides by this handle
      // whether there is a device to destroy.
      device->handle_ = VK_NULL_HANDLE;
      return fail(call_failure("vkCreateDevice", created));
    }
    // The table holds this device's own entry points, so calls through it do not touch the shared
    // globals and can be made after the lock is released.
    volkLoadDeviceTable(&device->table_, device->handle_);
  }
  device->table_.vkGetDeviceQueue(device->handle_, device->queue_family_, 0, &device->queue_);

  // The fence starts unsignalled; submit resets it before each use.
  VkFenceCreateInfo fence{};
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (const VkResult created = device->table_.vkCreateFence(device->handle_, &fence, nullptr, &device->fence_);
      created != VK_SUCCESS) {
    device->fence_ = VK_NULL_HANDLE;
    return fail(call_failure("vkCreateFence", created));
  }
  return device;
}

// Keeps the text in the shared slot and also returns it, so callers can write fail(report(...))
// and the device error is recorded with the same wording as the returned one.
std::string Device::report(std::string_view call, VkResult result) {
  std::string text = call_failure(call, result);
  errors_->store(text);
  return text;
}

// The fence may be reset only when no submitted work still uses it, so the previous submission
// must have been seen to finish through poll or finish. The command buffer and all it refers to
// must stay alive until the fence is signalled.
Result<void> Device::submit(VkCommandBuffer commands) {
  if (const VkResult reset = table_.vkResetFences(handle_, 1, &fence_); reset != VK_SUCCESS) {
    return fail(report("vkResetFences", reset));
  }
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &commands;
  if (const VkResult submitted = table_.vkQueueSubmit(queue_, 1, &info, fence_); submitted != VK_SUCCESS) {
    return fail(report("vkQueueSubmit", submitted));
  }
  // Set only after a successful submission. After a failed one the fence would never be signalled,
  // and finish would spend its whole limit waiting for it.
  in_flight_ = true;
  return {};
}

// Waits up to the limit for the current submission; zero only checks. The limit must not be
// negative, as -1 ns would turn into 2^64 - 1 ns, some 584 years. A timeout is returned as
// wait_timeout_message without being stored as a device error, and in_flight_ stays true, so the
// caller can poll again.
Result<void> Device::poll(std::chrono::nanoseconds limit) {
  const auto timeout = static_cast<std::uint64_t>(limit.count());
  const VkResult waited = table_.vkWaitForFences(handle_, 1, &fence_, VK_TRUE, timeout);
  if (waited == VK_SUCCESS) {
    in_flight_ = false;
    return {};
  }
  if (waited == VK_TIMEOUT) return fail(std::string(wait_timeout_message));
  return fail(report("vkWaitForFences", waited));
}

// Tells whether the device is idle, so that its objects may be released. The first wait that fails
// sets abandoned_, and later calls then answer false at once: several clean-up steps in a row cost
// one limit, not one each.
bool Device::finish(std::chrono::nanoseconds limit) {
  if (abandoned_) return false;
  // Every submission signals the one fence, and a fence covers all the work submitted before it
  // on the queue: once it is signalled, the device has nothing left to do for us.
  if (!in_flight_) return true;
  const auto timeout = static_cast<std::uint64_t>(limit.count());
  const VkResult waited = table_.vkWaitForFences(handle_, 1, &fence_, VK_TRUE, timeout);
  // A lost device runs nothing any more, and its objects may be destroyed.
  if (waited == VK_SUCCESS || waited == VK_ERROR_DEVICE_LOST) {
    in_flight_ = false;
    return true;
  }
  // Reached on a timeout, and also when the wait itself fails for lack of memory: in both cases
  // the GPU may still be working.
  abandoned_ = true;
  return false;
}

Result<Owned<VkDeviceMemory>> Device::allocate(const VkMemoryRequirements& requirements,
                                               VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred,
                                               bool* host_coherent) {
  // The first type with every preferred property, else the first with the required ones.
  std::optional<std::uint32_t> chosen;
  for (std::uint32_t pass = 0; pass < 2 && !chosen; ++pass) {
    const VkMemoryPropertyFlags wanted = pass == 0 ? (required | preferred) : required;
    for (std::uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
      // Bit i of memoryTypeBits says whether the object may live in type i: binary 0110 allows
      // types 1 and 2 and rules out 0 and 3. Vulkan has at most 32 memory types, so the shift
      // stays within the 32-bit word.
      const bool allowed = (requirements.memoryTypeBits & (1u << i)) != 0;
      if (allowed && (memory_.memoryTypes[i].propertyFlags & wanted) == wanted) {
        chosen = i;
        break;
      }
    }
  }
  if (!chosen) {
    // No Vulkan call was made, so there is no result code to pass to report; the text is stored in
    // the slot directly.
    std::string text = "vkAllocateMemory failed: no memory type of the device fits the object";
    errors_->store(text);
    return fail(text);
  }
  if (host_coherent != nullptr) {
    *host_coherent = (memory_.memoryTypes[*chosen].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  }
  VkMemoryAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  info.allocationSize = requirements.size;
  info.memoryTypeIndex = *chosen;
  // Each buffer or image gets an allocation of its own, which is why the callers bind at offset 0.
  return create<VkDeviceMemory>("vkAllocateMemory", table_.vkAllocateMemory, table_.vkFreeMemory, info);
}

// Create, query, allocate, bind: the memory needs are known only once the buffer exists, and it
// may not be used before it is bound. The handles stay in owning locals until each step has
// succeeded.
Result<Buffer> Device::create_buffer(VkDeviceSize size, VkBufferUsageFlags usage, MemoryUse use) {
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  auto buffer = create<VkBuffer>("vkCreateBuffer", table_.vkCreateBuffer, table_.vkDestroyBuffer, info);
  if (!buffer) return fail(buffer.error());

  VkMemoryRequirements requirements{};
  table_.vkGetBufferMemoryRequirements(handle_, buffer->get(), &requirements);
  // The processor reads every byte of a readback buffer, which is much faster from cached memory.
  const VkMemoryPropertyFlags required = use == MemoryUse::host_readback ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT : 0;
  // A preference, not a demand: without a cached type, a readback buffer takes any host-visible
  // one, and a device-local buffer takes any type allowed for it.
  const VkMemoryPropertyFlags preferred =
      use == MemoryUse::host_readback ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  bool coherent = false;
  auto memory = allocate(requirements, required, preferred, &coherent);
  if (!memory) return fail(memory.error());
  if (const VkResult bound = table_.vkBindBufferMemory(handle_, buffer->get(), memory->get(), 0);
      bound != VK_SUCCESS) {
    return fail(report("vkBindBufferMemory", bound));
  }
  Buffer result;
  result.memory = std::move(*memory);
  result.buffer = std::move(*buffer);
  // The size asked for, not requirements.size, which can be larger because of alignment.
  // host_coherent tells the reader whether mapped memory must be invalidated before it is read.
  result.size = size;
  result.host_coherent = coherent;
  return result;
}

Result<Buffer> Device::create_uniform_buffer() {
  // Transfer destination, because write_params fills the buffer with a command on the GPU and not
  // through a mapping.
  return create_buffer(sizeof(Params), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                       MemoryUse::device_local);
}

Result<Buffer> Device::create_readback_buffer(VkDeviceSize size) {
  return create_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::host_readback);
}

// Makes an image that can be drawn to and then copied out. Optimal tiling has a layout private to
// the driver, so the pixels are read through a copy into a buffer. The image starts in an
// undefined layout, and the recorded commands must move it to a usable one.
Result<Image> Device::create_target(std::uint32_t width, std::uint32_t height, VkFormat format) {
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  auto image = create<VkImage>("vkCreateImage", table_.vkCreateImage, table_.vkDestroyImage, info);
  if (!image) return fail(image.error());

  VkMemoryRequirements requirements{};
  table_.vkGetImageMemoryRequirements(handle_, image->get(), &requirements);
  auto memory = allocate(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, nullptr);
  if (!memory) return fail(memory.error());
  if (const VkResult bound = table_.vkBindImageMemory(handle_, image->get(), memory->get(), 0); bound != VK_SUCCESS) {
    return fail(report("vkBindImageMemory", bound));
  }

  // The view comes after the binding, since Vulkan requires an image to have its memory before a
  // view of it is made. The range covers the colour aspect of mip level 0 and layer 0, all that
  // this image has.
  VkImageViewCreateInfo view_info{};
  view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view_info.image = image->get();
  view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view_info.format = format;
  view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  auto view = create<VkImageView>("vkCreateImageView", table_.vkCreateImageView, table_.vkDestroyImageView, view_info);
  if (!view) return fail(view.error());

  Image result;
  result.memory = std::move(*memory);
  result.image = std::move(*image);
  result.view = std::move(*view);
  return result;
}

Result<Owned<VkShaderModule>> Device::create_shader(std::span<const std::uint32_t> spirv) {
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan wants the size in bytes, not words: a span of 5 words gives 20. Counting from whole
  // words also keeps the size a multiple of 4, as the call requires.
  info.codeSize = spirv.size_bytes();
  info.pCode = spirv.data();
  return create<VkShaderModule>("vkCreateShaderModule", table_.vkCreateShaderModule, table_.vkDestroyShaderModule,
                                info);
}

// The pipeline layout is built from the one descriptor set layout and has no push constants. Both
// are returned, because create_descriptors needs the set layout again to allocate a matching set.
Result<Layout> Device::create_layout(std::span<const VkDescriptorSetLayoutBinding> bindings) {
  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  set_info.pBindings = bindings.data();
  auto set = create<VkDescriptorSetLayout>("vkCreateDescriptorSetLayout", table_.vkCreateDescriptorSetLayout,
                                           table_.vkDestroyDescriptorSetLayout, set_info);
  if (!set) return fail(set.error());

  const VkDescriptorSetLayout set_layout = set->get();
  VkPipelineLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = 1;
  info.pSetLayouts = &set_layout;
  auto pipeline = create<VkPipelineLayout>("vkCreatePipelineLayout", table_.vkCreatePipelineLayout,
                                           table_.vkDestroyPipelineLayout, info);
  if (!pipeline) return fail(pipeline.error());

  Layout result;
  result.set = std::move(*set);
  result.pipeline = std::move(*pipeline);
  return result;
}

// Calls Vulkan directly because pipeline creation also takes a cache and a count, unlike the calls
// handed to create. No cache is given. With a single pipeline requested, a failure leaves none
// behind to destroy.
Result<Owned<VkPipeline>> Device::create_compute_pipeline(const VkComputePipelineCreateInfo& info) {
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (const VkResult created = table_.vkCreateComputePipelines(handle_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
      created != VK_SUCCESS) {
    return fail(report("vkCreateComputePipelines", created));
  }
  return Owned<VkPipeline>(*this, table_.vkDestroyPipeline, pipeline);
}

Result<Owned<VkPipeline>> Device::create_graphics_pipeline(const VkGraphicsPipelineCreateInfo& info) {
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (const VkResult created = table_.vkCreateGraphicsPipelines(handle_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
      created != VK_SUCCESS) {
    return fail(report("vkCreateGraphicsPipelines", created));
  }
  return Owned<VkPipeline>(*this, table_.vkDestroyPipeline, pipeline);
}

Result<Descriptors> Device::create_descriptors(VkDescriptorSetLayout layout, std::span<const BufferBinding> bindings) {
  // Each binding holds one descriptor, so the pool needs one of each binding's type.
  std::vector<VkDescriptorPoolSize> sizes;
  // Entries of the same type add up in Vulkan: two storage buffers give two entries of 1, which
  // leaves room for both.
  for (const auto& binding : bindings) sizes.push_back({binding.type, 1});
  VkDescriptorPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pool_info.pPoolSizes = sizes.data();
  auto pool = create<VkDescriptorPool>("vkCreateDescriptorPool", table_.vkCreateDescriptorPool,
                                       table_.vkDestroyDescriptorPool, pool_info);
  if (!pool) return fail(pool.error());

  VkDescriptorSetAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  info.descriptorPool = pool->get();
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  // The set is freed with its pool, so the result owns the pool and carries the set as a plain
  // handle, valid only as long as that pool.
  if (const VkResult allocated = table_.vkAllocateDescriptorSets(handle_, &info, &set); allocated != VK_SUCCESS) {
    return fail(report("vkAllocateDescriptorSets", allocated));
  }

  // The writes point into `buffers`, which is complete before the first write is made.
  std::vector<VkDescriptorBufferInfo> buffers;
  // Offset 0 with VK_WHOLE_SIZE exposes the entire buffer to the shader.
  for (const auto& binding : bindings) buffers.push_back({binding.buffer, 0, VK_WHOLE_SIZE});
  std::vector<VkWriteDescriptorSet> writes(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = set;
    writes[i].dstBinding = bindings[i].binding;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = bindings[i].type;
    writes[i].pBufferInfo = &buffers[i];
  }
  table_.vkUpdateDescriptorSets(handle_, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);

  Descriptors result;
  result.pool = std::move(*pool);
  result.set = set;
  return result;
}

// The pool must belong to the family of the queue its buffers are submitted to. Without the flag
// for resetting single buffers, they are reset through the pool, as begin_commands does.
Result<Owned<VkCommandPool>> Device::create_command_pool() {
  VkCommandPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  info.queueFamilyIndex = queue_family_;
  return create<VkCommandPool>("vkCreateCommandPool", table_.vkCreateCommandPool, table_.vkDestroyCommandPool, info);
}

Result<VkCommandBuffer> Device::allocate_commands(VkCommandPool pool) {
  VkCommandBufferAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  info.commandPool = pool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  if (const VkResult allocated = table_.vkAllocateCommandBuffers(handle_, &info, &commands);
      allocated != VK_SUCCESS) {
    return fail(report("vkAllocateCommandBuffers", allocated));
  }
  return commands;
}

Result<Commands> Device::create_commands() {
  auto pool = create_command_pool();
  if (!pool) return fail(pool.error());
  auto buffer = allocate_commands(pool->get());
  if (!buffer) return fail(buffer.error());
  // The command buffer is a plain handle that lives and dies with the pool stored beside it.
  Commands result;
  result.pool = std::move(*pool);
  result.buffer = *buffer;
  return result;
}

Result<Owned<VkEvent>> Device::create_event() {
  VkEventCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
  return create<VkEvent>("vkCreateEvent", table_.vkCreateEvent, table_.vkDestroyEvent, info);
}

// ---- Recording helpers ----

Result<void> begin_commands(Device& device, VkCommandPool pool, VkCommandBuffer commands) {
  // The pool holds this one command buffer: resetting the pool is the cheap way to reset it.
  if (const VkResult reset = device.fn().vkResetCommandPool(device.handle(), pool, 0); reset != VK_SUCCESS) {
    return fail(device.report("vkResetCommandPool", reset));
  }
  VkCommandBufferBeginInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  // One-time use: the commands are recorded anew before each submission, and the driver need not
  // keep them reusable.
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (const VkResult begun = device.fn().vkBeginCommandBuffer(commands, &info); begun != VK_SUCCESS) {
    return fail(device.report("vkBeginCommandBuffer", begun));
  }
  return {};
}

Result<void> end_commands(Device& device, VkCommandBuffer commands) {
  if (const VkResult ended = device.fn().vkEndCommandBuffer(commands); ended != VK_SUCCESS) {
    return fail(device.report("vkEndCommandBuffer", ended));
  }
  return {};
}

// Resetting the pool discards the earlier recording, so the previous submission must have
// finished. The record callback returns nothing; recording errors surface in vkEndCommandBuffer,
// and nothing is submitted then. Success means only that the work was queued; Device::poll waits
// for it.
Result<void> record_and_submit(Device& device, const Commands& commands, const std::function<void()>& record) {
  if (auto begun = begin_commands(device, commands.pool.get(), commands.buffer); !begun) return begun;
  record();
  if (auto ended = end_commands(device, commands.buffer); !ended) return ended;
  return device.submit(commands.buffer);
}

void memory_barrier(const Device& device, VkCommandBuffer commands, VkPipelineStageFlags source_stages,
                    VkAccessFlags source_access, VkPipelineStageFlags destination_stages,
                    VkAccessFlags destination_access) {
  // A global barrier covers all memory rather than one buffer, so no handle is needed. It cannot
  // change an image's layout.
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = source_access;
  barrier.dstAccessMask = destination_access;
  device.fn().vkCmdPipelineBarrier(commands, source_stages, destination_stages, 0, 1, &barrier, 0, nullptr, 0,
                                   nullptr);
}

void write_params(const Device& device, VkCommandBuffer commands, const Buffer& uniform, const Params& params,
                  VkPipelineStageFlags reader) {
  // The bytes are copied into the command buffer during recording, so params may go away right
  // after the call. Vulkan limits this command to 65536 bytes in multiples of 4 and forbids it
  // inside a render pass. The barrier keeps the reader stage from seeing the old values.
  device.fn().vkCmdUpdateBuffer(commands, uniform.buffer.get(), 0, sizeof params, &params);
  memory_barrier(device, commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, reader,
                 VK_ACCESS_UNIFORM_READ_BIT);
}

// Belongs after the last copy into a readback buffer. The fence shows that the copy is done but
// does not by itself make the written data visible to the processor; this barrier does.
void readback_barrier(const Device& device, VkCommandBuffer commands) {
  memory_barrier(device, commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                 VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
}

Result<Hang> create_hang(Device& device, SubmissionHang wanted) {
  Hang hang;
  // With no hang wanted the event stays null, and settle then has nothing to set.
  if (wanted == SubmissionHang::none) return hang;
  auto event = device.create_event();
  if (!event) return fail(event.error());
  hang.event = std::move(*event);
  hang.set_at_release = wanted == SubmissionHang::until_release;
  return hang;
}

// Later transfer commands wait here until the processor sets the event, so the submission stays
// unfinished and its fence unsignalled. The source stage must be HOST, because the event is set
// with vkSetEvent. The hang must hold a real event.
void record_hang_wait(const Device& device, VkCommandBuffer commands, const Hang& hang) {
  const VkEvent event = hang.event.get();
  device.fn().vkCmdWaitEvents(commands, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                              nullptr, 0, nullptr, 0, nullptr);
}

void settle(Device& device, const Hang& hang) {
  // The event must be set before finish, or the wait would be for work that cannot end. A hang not
  // marked set_at_release stays blocked on purpose: finish uses up release_wait_limit and marks
  // the device abandoned. On a device already abandoned the event is left alone and finish returns
  // at once.
  if (hang.event.get() != VK_NULL_HANDLE && hang.set_at_release && !device.abandoned()) {
    device.fn().vkSetEvent(device.handle(), hang.event.get());
  }
  device.finish(release_wait_limit);
}

}  // namespace zirtavo::gpu
