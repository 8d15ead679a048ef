#pragma once
// One prepared stress test: everything it needs reserved up front (a buffer, a test file, a
// thread count), then executed once with a WorkControl shared with its caller.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/records.hpp"
#include "core/result.hpp"
#include "render_gpu/graphics.hpp"
#include "workload/faults.hpp"
#include "workload/memory.hpp"
#include "workload/storage.hpp"
#include "core/work_control.hpp"

namespace zirtavo {

class Workload {
 public:
  // threads: the resolved worker count (>= 1); mib: the test's optional size; directory: the
  // test's optional directory (storage only); available_memory: bytes, measured just before.
  static Result<Workload> prepare(Kind kind, std::size_t threads, std::optional<std::uint64_t> mib,
                                  std::optional<std::filesystem::path> directory, std::uint64_t available_memory);
  // Runs the workload on the calling thread (starting and joining its own threads), consuming
  // it. Success when the run was stopped through `stop` without a verification failure.
  static Result<void> execute(Workload workload, WorkControl& control);

  // The verified count that makes one full verification pass.
  std::uint64_t minimum() const;
  // The buffer or file size really used, in MiB, for the sized kinds.
  std::optional<std::uint64_t> actual_mib() const;
  // The worker count, for the processor kinds.
  std::optional<std::uint64_t> actual_threads() const;
  // What this workload is as a part of a combined test, and the unit it counts in: the CPU
  // part, the memory part, or the power test's render check (which has no kind of its own and
  // goes by the power test's kind, counting frames).
  PartCount part_count() const;

 private:
  struct Cpu {
    std::size_t threads;
  };
  struct Linpack {
    std::size_t threads;
  };
  struct Memory {
    workload::MemoryBuffer buffer;
  };
  struct Storage {
    workload::StorageTest test;
  };
  // The VRAM verification when the Graphics has a size, the render check otherwise. Boxed: the
  // device stays where it was opened while the workload moves.
  struct Gpu {
    std::unique_ptr<Graphics> graphics;
  };
  // Parts run at the same time; the first one is the Cpu part.
  struct Mixed {
    std::vector<Workload> parts;
  };
  using Variant = std::variant<Cpu, Linpack, Memory, Storage, Gpu, Mixed>;

  explicit Workload(Variant variant) : variant_(std::move(variant)) {}

  friend Result<Workload> workload::prepare_with_adapters(Kind kind, std::size_t threads,
                                                         std::optional<std::uint64_t> mib,
                                                         std::optional<std::filesystem::path> directory,
                                                         std::uint64_t available_memory, AdapterPolicy adapters);
  friend Result<void> workload::execute_with_faults(Workload workload, WorkControl& control,
                                                    const workload::Faults& faults);

  Variant variant_;
};

}  // namespace zirtavo
