#pragma once
// Fault seams: the tests and the self-test corrupt a running workload through them to prove
// that each verifier detects, locates and reports a fault. They are a deliberate part of the
// program, kept off its normal path: a run, a suite, a check and the dashboard's tests never
// set a fault, and nothing read from outside (command line, profile, request) can set one. Only
// the workloads' own sources, the driver, the self-test and the tests include this header.
// Every seam is consulted outside the verifiers' inner loops, or only once they found an error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/records.hpp"
#include "core/result.hpp"
#include "platform/files.hpp"
#include "render_gpu/graphics.hpp"
#include "core/work_control.hpp"

namespace zirtavo {
class Workload;
}

namespace zirtavo::workload {

class MemoryBuffer;
class StorageTest;

struct Faults {
  // CPU workers undo their rounds with this addend instead of the true inverse addend.
  std::optional<std::uint64_t> cpu_inverse_addend;
  // CPU workers end each floating-point step by subtracting this instead of 0.75.
  std::optional<double> cpu_float_undo;
  // When set, only this CPU worker takes the faulty addend or undo above; the others stay right.
  std::optional<std::uint64_t> cpu_faulty_worker;
  // Called by each CPU worker after each batch it verified and counted.
  std::function<void(std::uint64_t worker)> cpu_after_batch;
  // Called with the whole buffer after each write phase of the memory test, before it is verified.
  std::function<void(std::span<std::uint64_t> words)> memory_after_write;
  // Called with the whole buffer and the index of the wrong word the memory test found, just
  // before it reads that word again to tell a stuck cell from a transient error.
  std::function<void(std::span<std::uint64_t> words, std::size_t index)> memory_before_reread;
  // Called after each storage pass was flushed and its cached pages dropped, before it is read
  // back, with a path that opens the test file itself (which may have no name).
  std::function<void(const std::filesystem::path& file, std::uint64_t pass)> storage_before_read;
  // The same moment, with the test file itself: a change written and flushed through it reaches
  // the device on every system.
  std::function<void(platform::TemporaryFile& file, std::uint64_t pass)> storage_file_before_read;
  // Called with each computed LINPACK solution before its residual is checked.
  std::function<void(std::span<double> solution)> linpack_solution;
  // Handed to the Graphics of a GPU workload before it runs.
  std::optional<GpuTestHooks> gpu;
  // Every verifier ignores the errors it finds, as a broken detector would: the self-test's
  // proof that it reports a detector that misses its fault.
  bool blind_detectors = false;
};

// Workload::prepare with the GPU adapter policy given: the program only ever uses hardware
// adapters; the tests admit the software Vulkan driver through this.
Result<Workload> prepare_with_adapters(Kind kind, std::size_t threads, std::optional<std::uint64_t> mib,
                                       std::optional<std::filesystem::path> directory,
                                       std::uint64_t available_memory, AdapterPolicy adapters);

Result<void> cpu_with_faults(std::uint64_t index, WorkControl& control, const Faults& faults);
Result<void> memory_with_faults(MemoryBuffer buffer, WorkControl& control, const Faults& faults);
Result<void> storage_with_faults(StorageTest test, WorkControl& control, const Faults& faults);
Result<void> mixed_with_faults(std::vector<Workload> parts, WorkControl& control, const Faults& faults);
Result<void> execute_with_faults(Workload workload, WorkControl& control, const Faults& faults);

}  // namespace zirtavo::workload
