#include "workload/cpu.hpp"

#include <bit>
#include <string>

#include "platform/processor_number.hpp"
#include "workload/faults.hpp"

namespace zirtavo::workload {

namespace {

// Optimisation barriers: the value must sit in a register that an empty assembly statement may
// have changed, so the compiler can neither drop a round nor fold rounds together, and nothing
// is stored to memory.
inline void keep(std::uint64_t& value) { asm volatile("" : "+r"(value)); }
inline void keep(double& value) { asm volatile("" : "+x"(value)); }

inline void forward_round(std::uint64_t& x) {
  x = std::rotl(x * cpu_multiplier + cpu_addend, 17);
  keep(x);
}

inline void inverse_round(std::uint64_t& x, std::uint64_t inverse_addend) {
  x = std::rotl(x, 47) * cpu_inverse_multiplier + inverse_addend;
  keep(x);
}

// One step of the floating-point sequence. For every start below 65 536 each operation is
// exact, so v comes back to its start after every step when `undo` is 0.75.
inline void float_step(double& v, double undo) {
  v = (v + 0.25) + (v + 0.25) + 1.0;
  keep(v);
  v = v * 0.5 - undo;
  keep(v);
}

}  // namespace

bool cpu_batch_verifies(std::uint64_t seed, std::uint64_t inverse_addend, double float_undo) {
  std::uint64_t x = seed;
  const double start = static_cast<double>(seed & 0xFFFF);
  double v = start;
  // The floating-point chain is independent of the integer one and is the longer of the two,
  // so its 4096 steps are spread over both integer loops: the processor then runs the chains
  // side by side instead of one after the other. Every round and every step still executes.
  static_assert(cpu_rounds % 2 == 0);
  for (int round = 0; round < cpu_rounds; round += 2) {
    forward_round(x);
    forward_round(x);
    float_step(v, float_undo);
  }
  for (int round = 0; round < cpu_rounds; round += 2) {
    inverse_round(x, inverse_addend);
    inverse_round(x, inverse_addend);
    float_step(v, float_undo);
  }
  // A NaN compares unequal, so it fails here as well.
  return x == seed && v == start;
}

Result<void> cpu(std::uint64_t index, WorkControl& control) { return cpu_with_faults(index, control, {}); }

Result<void> cpu_with_faults(std::uint64_t index, WorkControl& control, const Faults& faults) {
  const bool faulty = !faults.cpu_faulty_worker || *faults.cpu_faulty_worker == index;
  const std::uint64_t inverse_addend = faulty ? faults.cpu_inverse_addend.value_or(cpu_inverse_addend) : cpu_inverse_addend;
  const double float_undo = faulty ? faults.cpu_float_undo.value_or(cpu_float_undo) : cpu_float_undo;
  WorkerPlacement* const placement = control.placement.get();
  for (std::uint64_t seed = index; !control.stopping(); seed += cpu_multiplier) {
    if (!cpu_batch_verifies(seed, inverse_addend, float_undo) && !faults.blind_detectors) {
      FailureFacts facts;
      facts.worker = index;
      facts.logical_processor = platform::current_logical_processor();
      // Seeds advance by K from the worker's index, so the seed tells how many batches came
      // before it: (seed − index) × K⁻¹.
      facts.verified_before = (seed - index) * cpu_inverse_multiplier;
      control.record_failure(std::move(facts));
      return fail("CPU verification failed in worker " + std::to_string(index));
    }
    control.add(1);
    if (placement != nullptr) placement->observe(index, platform::current_logical_processor());
    if (faults.cpu_after_batch) faults.cpu_after_batch(index);
  }
  return {};
}

}  // namespace zirtavo::workload
