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

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Result<workload::MemoryBuffer> prepare_memory(std::optional<std::uint64_t> mib, std::uint64_t available_memory) {
  auto size = workload::memory_test_mib(mib, available_memory);
  if (!size) return fail(size.error());
  return workload::MemoryBuffer::reserve(*size);
}

}  // namespace

Result<Workload> Workload::prepare(Kind kind, std::size_t threads, std::optional<std::uint64_t> mib,
                                   std::optional<std::filesystem::path> directory, std::uint64_t available_memory) {
  switch (kind) {
    case Kind::cpu:
      return Workload(Cpu{threads});
    case Kind::linpack:
      return Workload(Linpack{threads});
    case Kind::memory: {
      auto buffer = prepare_memory(mib, available_memory);
      if (!buffer) return fail(buffer.error());
      return Workload(Memory{std::move(*buffer)});
    }
    case Kind::storage: {
      auto test = workload::StorageTest::prepare(std::move(directory), mib);
      if (!test) return fail(test.error());
      return Workload(Storage{std::move(*test)});
    }
    case Kind::cpu_ram: {
      auto buffer = prepare_memory(mib, available_memory);
      if (!buffer) return fail(buffer.error());
      std::vector<Workload> parts;
      parts.push_back(Workload(Cpu{threads}));
      parts.push_back(Workload(Memory{std::move(*buffer)}));
      return Workload(Mixed{std::move(parts)});
    }
    case Kind::vram:
    case Kind::power:
      // FIXME: the GPU device with its VRAM verification and the render check do not exist yet;
      // `vram` needs a Gpu variant holding a Graphics, and `power` a Mixed of Cpu and that Gpu part.
      return fail("GPU tests are not available in this build");
  }
  return fail("GPU tests are not available in this build");
}

Result<void> Workload::execute(Workload workload, WorkControl& control) {
  return workload::execute_with_faults(std::move(workload), control, {});
}

std::uint64_t Workload::minimum() const {
  return std::visit(Overloaded{
                        [](const Memory& memory) -> std::uint64_t { return memory.buffer.mib() * workload::bytes_per_mib; },
                        [](const Storage& storage) -> std::uint64_t {
                          return storage.test.blocks() * workload::bytes_per_mib;
                        },
                        [](const auto&) -> std::uint64_t { return 1; },
                    },
                    variant_);
}

std::optional<std::uint64_t> Workload::actual_mib() const {
  return std::visit(Overloaded{
                        [](const Memory& memory) -> std::optional<std::uint64_t> { return memory.buffer.mib(); },
                        [](const Storage& storage) -> std::optional<std::uint64_t> {
                          return storage.test.size_bytes() / workload::bytes_per_mib;
                        },
                        [](const auto&) -> std::optional<std::uint64_t> { return std::nullopt; },
                    },
                    variant_);
}

std::optional<std::uint64_t> Workload::actual_threads() const {
  return std::visit(Overloaded{
                        [](const Cpu& cpu) -> std::optional<std::uint64_t> { return cpu.threads; },
                        [](const Linpack& linpack) -> std::optional<std::uint64_t> { return linpack.threads; },
                        [](const Mixed& mixed) -> std::optional<std::uint64_t> {
                          return mixed.parts.empty() ? std::nullopt : mixed.parts.front().actual_threads();
                        },
                        [](const auto&) -> std::optional<std::uint64_t> { return std::nullopt; },
                    },
                    variant_);
}

namespace workload {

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
                  return linpack::run_with_faults(index, shared, faults);
                },
                control);
          },
          [&](Workload::Memory& memory) { return memory_with_faults(std::move(memory.buffer), control, faults); },
          [&](Workload::Storage& storage) { return storage_with_faults(std::move(storage.test), control, faults); },
          [&](Workload::Mixed& mixed) { return mixed_with_faults(std::move(mixed.parts), control, faults); },
      },
      workload.variant_);
}

}  // namespace workload

}  // namespace zirtavo
