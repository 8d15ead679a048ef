/*
 * Turns a requested test kind into a ready-to-run Workload and later runs it. Preparation acquires
 * what the test needs (RAM buffer, test file or graphics device) and reports failure before
 * anything starts; the result is a variant with one alternative per sort of test. The query
 * methods visit that variant to tell callers its size, threads and unit of work. Execution visits
 * it once more, moves the resources out and passes them to the matching harness, so a Workload is
 * consumed by its run and must be queried beforehand. A mix holds further Workloads, which come
 * back through execute_with_faults on threads of their own.
 */
#include "workload/workload.hpp"

#include <utility>

#include "linpack/linpack.hpp"
#include "workload/budget.hpp"
#include "workload/cpu.hpp"
#include "workload/mixed.hpp"
#include "workload/parallel.hpp"
#include "workload/pattern.hpp"

namespace zirtavo {

namespace {

// The VRAM test's size when the test gives none.
constexpr std::uint64_t default_vram_mib = 64;

// Inherits from several lambdas and merges their call operators into one overload set, so
// std::visit can pick one by the alternative's type. A lambda taking `const auto&` serves as the
// fallback, because an exact non-template match is preferred over it.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Deduces the base types from the lambdas in the braces, whose types cannot be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The size is settled against the available memory before anything is allocated, and a failure of
// either step is passed on with its own message.
Result<workload::MemoryBuffer> prepare_memory(std::optional<std::uint64_t> mib, std::uint64_t available_memory) {
  auto size = workload::memory_test_mib(mib, available_memory);
  if (!size) return fail(size.error());
  return workload::MemoryBuffer::reserve(*size);
}

}  // namespace

Result<Workload> Workload::prepare(Kind kind, std::size_t threads, std::optional<std::uint64_t> mib,
                                   std::optional<std::filesystem::path> directory, std::uint64_t available_memory) {
  return workload::prepare_with_adapters(kind, threads, mib, std::move(directory), available_memory,
                                         AdapterPolicy::hardware_only);
}

namespace workload {

Result<Workload> prepare_with_adapters(Kind kind, std::size_t threads, std::optional<std::uint64_t> mib,
                                       std::optional<std::filesystem::path> directory,
                                       std::uint64_t available_memory, AdapterPolicy adapters) {
  switch (kind) {
    case Kind::cpu:
      return Workload(Workload::Cpu{threads});
    case Kind::linpack:
      return Workload(Workload::Linpack{threads});
    case Kind::memory: {
      auto buffer = prepare_memory(mib, available_memory);
      if (!buffer) return fail(buffer.error());
      return Workload(Workload::Memory{std::move(*buffer)});
    }
    case Kind::storage: {
      auto test = workload::StorageTest::prepare(std::move(directory), mib);
      if (!test) return fail(test.error());
      return Workload(Workload::Storage{std::move(*test)});
    }
    case Kind::cpu_ram: {
      auto buffer = prepare_memory(mib, available_memory);
      if (!buffer) return fail(buffer.error());
      std::vector<Workload> parts;
      // The Cpu part must stay first: Workload::actual_threads asks the first part of a mix for
      // its thread count.
      parts.push_back(Workload(Workload::Cpu{threads}));
      parts.push_back(Workload(Workload::Memory{std::move(*buffer)}));
      return Workload(Workload::Mixed{std::move(parts)});
    }
    case Kind::vram: {
      // This kind and power both end up as a Gpu alternative; whether the Graphics has a VRAM size
      // is what later tells them apart in minimum and part_count.
      auto graphics = Graphics::prepare(mib.value_or(default_vram_mib), adapters);
      if (!graphics) return fail(graphics.error());
      return Workload(Workload::Gpu{std::make_unique<Graphics>(std::move(*graphics))});
    }
    case Kind::power: {
      // The render check: a Graphics without a VRAM size.
      auto graphics = Graphics::prepare(std::nullopt, adapters);
      if (!graphics) return fail(graphics.error());
      std::vector<Workload> parts;
      parts.push_back(Workload(Workload::Cpu{threads}));
      parts.push_back(Workload(Workload::Gpu{std::make_unique<Graphics>(std::move(*graphics))}));
      return Workload(Workload::Mixed{std::move(parts)});
    }
  }
  // Reached only when `kind` holds a value that none of the cases names, since each case returns.
  return fail("Unknown test kind");
}

}  // namespace workload

Result<void> Workload::execute(Workload workload, WorkControl& control) {
  // The empty Faults is a temporary that lives until this call returns. Worker threads may refer
  // to it because the harnesses join them before returning.
  return workload::execute_with_faults(std::move(workload), control, {});
}

// The verified amount that makes up one full pass, in the unit the test counts in.
// mixed_with_faults compares each part's own counter with it: a 64 MiB memory part needs 64 *
// 1048576 = 67108864 bytes. Cpu, Linpack and Mixed need a count of 1, which is also what a mix
// stores when all its parts are complete.
std::uint64_t Workload::minimum() const {
  return std::visit(Overloaded{
                        [](const Memory& memory) -> std::uint64_t { return memory.buffer.mib() * workload::bytes_per_mib; },
                        [](const Storage& storage) -> std::uint64_t {
                          return storage.test.blocks() * workload::bytes_per_mib;
                        },
                        // The VRAM buffer in bytes; one rendered frame for the render check.
                        [](const Gpu& gpu) -> std::uint64_t {
                          const auto mib = gpu.graphics->vram_mib();
                          return mib ? *mib * workload::bytes_per_mib : 1;
                        },
                        [](const auto&) -> std::uint64_t { return 1; },
                    },
                    variant_);
}

// Cpu, Linpack and Mixed have no size here, so a mix gives nothing even when one of its parts
// holds a buffer. A Gpu without a VRAM size gives nothing either.
std::optional<std::uint64_t> Workload::actual_mib() const {
  return std::visit(Overloaded{
                        [](const Memory& memory) -> std::optional<std::uint64_t> { return memory.buffer.mib(); },
                        [](const Storage& storage) -> std::optional<std::uint64_t> {
                          return storage.test.size_bytes() / workload::bytes_per_mib;
                        },
                        [](const Gpu& gpu) -> std::optional<std::uint64_t> { return gpu.graphics->vram_mib(); },
                        [](const auto&) -> std::optional<std::uint64_t> { return std::nullopt; },
                    },
                    variant_);
}

std::optional<std::uint64_t> Workload::actual_threads() const {
  return std::visit(Overloaded{
                        [](const Cpu& cpu) -> std::optional<std::uint64_t> { return cpu.threads; },
                        [](const Linpack& linpack) -> std::optional<std::uint64_t> { return linpack.threads; },
                        [](const Mixed& mixed) -> std::optional<std::uint64_t> {
                          // Checking for an empty mix first matters because front() on an empty
                          // vector is undefined.
                          return mixed.parts.empty() ? std::nullopt : mixed.parts.front().actual_threads();
                        },
                        [](const auto&) -> std::optional<std::uint64_t> { return std::nullopt; },
                    },
                    variant_);
}

// Labels a part with its kind and unit and a zero count. mixed_with_faults calls this before it
// moves the parts into their threads, then fills in the verified amount after each run.
PartCount Workload::part_count() const {
  return std::visit(Overloaded{
                        [](const Cpu&) { return PartCount{Kind::cpu, work_unit(Kind::cpu), 0}; },
                        [](const Linpack&) { return PartCount{Kind::linpack, work_unit(Kind::linpack), 0}; },
                        [](const Memory&) { return PartCount{Kind::memory, work_unit(Kind::memory), 0}; },
                        [](const Storage&) { return PartCount{Kind::storage, work_unit(Kind::storage), 0}; },
                        [](const Gpu& gpu) {
                          return gpu.graphics->vram_mib() ? PartCount{Kind::vram, work_unit(Kind::vram), 0}
                                                          : PartCount{Kind::power, "verified_frames", 0};
                        },
                        [](const Mixed&) { return PartCount{Kind::cpu_ram, work_unit(Kind::cpu_ram), 0}; },
                    },
                    variant_);
}

namespace workload {

// The workload is taken by value so that the visitor can move the buffer, file, graphics or parts
// out of it. Lambdas handed to parallel may capture `faults` by reference, as parallel returns
// only after its threads have been joined.
Result<void> execute_with_faults(Workload workload, WorkControl& control, const Faults& faults) {
  return std::visit(
      Overloaded{
          [&](Workload::Cpu& cpu) {
            return parallel(
                cpu.threads,
                [&faults](std::uint64_t index, WorkControl& shared) { return cpu_with_faults(index, shared, faults); },
                control);
          },
          [&](Workload::Linpack& linpack) {
            return parallel(
                linpack.threads,
                [&faults](std::uint64_t index, WorkControl& shared) {
                  return linpack::run_with_hooks(index, shared,
                                                 linpack::TestHooks{faults.linpack_solution, faults.blind_detectors});
                },
                control);
          },
          [&](Workload::Memory& memory) { return memory_with_faults(std::move(memory.buffer), control, faults); },
          [&](Workload::Storage& storage) { return storage_with_faults(std::move(storage.test), control, faults); },
          [&](Workload::Gpu& gpu) {
            // The Graphics, with its device, is released when this part of the variant goes.
            const std::unique_ptr<Graphics> graphics = std::move(gpu.graphics);
            // Hooks are installed only when a fault asks for them; an ordinary run leaves the
            // Graphics as it was prepared.
            if (faults.gpu || faults.blind_detectors) {
              GpuTestHooks hooks = faults.gpu.value_or(GpuTestHooks{});
              // Assigned after the copy, so blind_detectors decides this field whatever the
              // supplied hooks held.
              hooks.ignore_mismatch = faults.blind_detectors;
              graphics->set_test_hooks(std::move(hooks));
            }
            return graphics->run(control);
          },
          [&](Workload::Mixed& mixed) { return mixed_with_faults(std::move(mixed.parts), control, faults); },
      },
      workload.variant_);
}

}  // namespace workload

}  // namespace zirtavo
