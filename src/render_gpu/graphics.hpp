#pragma once
// Graphics: the GPU context that the VRAM verification and the 3D render check share. It
// chooses the adapter, opens the device, keeps the device's most recent error, reads results
// back, and runs one of the two verified loops until it is stopped or a check fails.
//
// Underneath is a small layer in the WebGPU model (instance, adapter, device, queue, buffers,
// pipelines, command buffers, mapping) over Vulkan, which is loaded at run time. A machine
// without a Vulkan loader or driver simply has no adapter.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/work_control.hpp"

namespace zirtavo {

namespace gpu {
class Device;
struct Buffer;
}  // namespace gpu

// The user-facing texts of the GPU tests.
inline constexpr std::string_view vram_size_range_message =
    "La mémoire graphique à vérifier doit être comprise entre 1 et 128 Mio.";
inline constexpr std::string_view no_hardware_gpu_message =
    "Aucun GPU matériel accessible avec Metal, Direct3D 12 ou Vulkan.";
inline constexpr std::string_view buffer_capacity_message =
    "La taille choisie dépasse la capacité d’un tampon GPU de ce pilote.";
inline constexpr std::string_view wait_timeout_message =
    "The requested Wait timed out before the submission was completed.";
inline constexpr std::string_view mapping_failed_message = "Error occurred when trying to async map a buffer";
inline constexpr std::string_view missing_scene_message = "Le rendu 3D n’a pas produit la scène attendue.";
// A device that an earlier run had to leave with work still running on it takes no more work.
inline constexpr std::string_view abandoned_device_message =
    "Le GPU n’a pas terminé le travail soumis : il n’est plus utilisé jusqu’à la fin du programme.";

// The largest VRAM size the test accepts, and the cap on a storage binding whatever the driver
// allows, in MiB.
inline constexpr std::uint64_t max_vram_mib = 128;

enum class AdapterType : std::uint8_t { discrete_gpu, integrated_gpu, virtual_gpu, cpu, other };

// What the adapter choice needs to know of one adapter.
struct AdapterInfo {
  std::string name;
  AdapterType type = AdapterType::other;
  std::uint64_t max_storage_buffer_binding = 0;  // bytes
};

// The product only ever uses hardware adapters. Tests run the real loops on a software Vulkan
// driver, which is a CPU-type adapter, so they need a policy that admits one.
enum class AdapterPolicy : std::uint8_t { hardware_only, admit_cpu_for_tests };

// Higher is preferred: discrete 3, integrated 2, virtual 1, anything else 0.
int adapter_rank(AdapterType type);

// The index of the adapter to use: the highest rank, the last one among equals; CPU adapters
// only under the test policy. Nothing when no adapter qualifies.
std::optional<std::size_t> choose_adapter(std::span<const AdapterInfo> adapters, AdapterPolicy policy);

// What a Vulkan driver says of one adapter, for the machine's description: the name, the PCI
// vendor id, the driver's version as the driver packs it, and the driver's own name and
// version text where it gives them (Vulkan 1.2 drivers).
struct AdapterDriver {
  std::string name;
  std::uint32_t vendor_id = 0;
  std::uint32_t driver_version = 0;
  std::string driver_name;
  std::string driver_info;
  AdapterType type = AdapterType::other;
};

// Every adapter of every Vulkan driver, CPU ones included. Fails when there is no Vulkan loader
// or driver.
Result<std::vector<AdapterDriver>> describe_adapter_drivers();

// The VRAM size must be 1 to 128 MiB.
Result<void> check_vram_size(std::uint64_t mib);

// A VRAM buffer of `mib` must fit in one storage binding of the adapter, capped at 128 MiB.
Result<void> check_buffer_capacity(std::uint64_t mib, const AdapterInfo& adapter);

// The VRAM round check: 32-bit little-endian word i must be (i * 0x9E3779B1) XOR phase. On a
// failure, `facts` (when given) receives the first wrong word's index, expected and read value.
Result<void> check_vram_words(std::span<const std::byte> bytes, std::uint32_t phase, FailureFacts* facts = nullptr);

// The frame check of one 512 x 512 rgba8uint frame read back row by row: every pixel's fourth
// byte is its tag, and the centre pixel must differ from the corner (the background). On a
// failure, `facts` (when given) receives the pixel's index and its expected and read tag, or,
// for a missing scene, the centre pixel's index and its colour as read.
Result<void> check_frame(std::span<const std::byte> bytes, std::uint32_t frame, FailureFacts* facts = nullptr);

// The most recent error that the device reported on its own (outside any call's return value).
// Whoever uses the device may store into it, from any thread; the end of a run takes it.
class DeviceErrorSlot {
 public:
  // Keeps only the most recent text.
  void store(std::string text);
  // Returns the text, if any, and leaves the slot empty.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

// How a test holds back the first submission of a run: not at all; until the run's objects are
// released (the device then finishes at once); or for good, as a hung or dead GPU would.
enum class SubmissionHang : std::uint8_t { none, until_release, forever };

// Interventions that the tests and the self-test make in the real GPU loops to prove that the
// checks catch faults. Rounds and frames are counted from 0. A normal run never sets any of
// these, and nothing read from outside the program can.
struct GpuTestHooks {
  // Sees each round's mapped bytes before the check does.
  std::function<void(std::uint64_t round, std::span<const std::byte> bytes)> on_readback;
  // VRAM: from this round on, the shader is told there is one word fewer, so the last word
  // keeps the previous round's value.
  std::optional<std::uint64_t> skip_last_word_from_round;
  // Render: this frame's pass clears the target but draws nothing.
  std::optional<std::uint64_t> skip_draw_in_round;
  // Render: this frame has no render pass at all, so the target still holds the previous frame.
  std::optional<std::uint64_t> skip_pass_in_round;
  // The first submission waits on an event that is only set when the run ends (or never), so
  // the device never finishes it in time.
  SubmissionHang hang_first_submission = SubmissionHang::none;
  // Every mapping of the readback buffer fails as if the driver refused it.
  bool refuse_mapping = false;
  // Stored into the device-error slot when the run starts, as a device would report an error.
  std::optional<std::string> device_error_during_run;
  // The word and frame checks' verdicts are ignored, as a broken detector would.
  bool ignore_mismatch = false;
};

class Graphics {
 public:
  // Opens the device for a VRAM test of `vram_mib` MiB, or for the render check without a size.
  static Result<Graphics> prepare(std::optional<std::uint64_t> vram_mib,
                                  AdapterPolicy policy = AdapterPolicy::hardware_only);

  Graphics(Graphics&&) noexcept;
  Graphics& operator=(Graphics&&) noexcept;
  ~Graphics();

  std::optional<std::uint64_t> vram_mib() const { return vram_mib_; }
  const AdapterInfo& adapter() const { return adapter_; }

  // Runs the VRAM loop when a size is set, the render loop otherwise, then consults the device
  // error slot: a device error replaces whatever the loop returned.
  Result<void> run(WorkControl& control);

  // Waits up to 5 s for the submitted work, maps the whole readback buffer, shows its bytes to the
  // test hook as those of `round`, and applies the check to them.
  Result<void> mapped(const gpu::Buffer& readback, std::uint64_t round,
                      const std::function<Result<void>(std::span<const std::byte>)>& check);

  void set_test_hooks(GpuTestHooks hooks) { hooks_ = std::move(hooks); }

 private:
  Graphics(std::optional<std::uint64_t> vram_mib, AdapterInfo adapter, std::unique_ptr<gpu::Device> device);

  Result<void> vram(WorkControl& control);
  Result<void> render(WorkControl& control);

  std::optional<std::uint64_t> vram_mib_;
  AdapterInfo adapter_;
  std::unique_ptr<gpu::Device> device_;
  GpuTestHooks hooks_;
};

}  // namespace zirtavo
