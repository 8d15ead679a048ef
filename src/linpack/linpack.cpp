/*
 * Repeats generate, solve and check_residual for one worker until a stop or a failure. One System
 * and one Generator serve the whole loop, so each system continues the random sequence where the
 * previous one ended. The order matters: solve leaves its solution in y, which check_residual then
 * reads while overwriting LU.
 */
#include "linpack/linpack.hpp"

#include "platform/processor_number.hpp"

namespace zirtavo::linpack {

Result<void> run(std::uint64_t index, WorkControl& control) { return run_with_hooks(index, control, {}); }

Result<void> run_with_hooks(std::uint64_t index, WorkControl& control, const TestHooks& hooks) {
  auto system = System::reserve();
  if (!system) return fail("memory allocation failed because the memory allocator returned an error");
  Generator generator(index);
  // The facts of a failed solve: the worker, where it ran, and how many solves it verified.
  const auto failure = [index](std::uint64_t solves) {
    FailureFacts facts;
    facts.worker = index;
    facts.logical_processor = platform::current_logical_processor();
    facts.verified_before = solves;
    return facts;
  };
  WorkerPlacement* const placement = control.placement.get();
  for (std::uint64_t solves = 0; !control.stopping(); ++solves) {
    generate(generator, *system);
    std::size_t pivot = 0;
    auto solved = solve(*system, *control.stop, &pivot);
    if (!solved) {
      // The count excludes the failing solve: a bad pivot in the first system reports 0 verified
      // before it.
      FailureFacts facts = failure(solves);
      facts.pivot = pivot;
      control.record_failure(std::move(facts));
      return fail(solved.error());
    }
    // A stop noticed during elimination is a normal end, and the unfinished solve is not counted.
    if (*solved == Solve::stopped) return {};
    if (hooks.solution) hooks.solution(system->y());
    double residual = 0.0;
    if (auto checked = check_residual(*system, &residual); !checked && !hooks.ignore_residual) {
      FailureFacts facts = failure(solves);
      facts.residual = residual;
      control.record_failure(std::move(facts));
      return checked;
    }
    control.add(1);
    if (placement != nullptr) placement->observe(index, platform::current_logical_processor());
  }
  return {};
}

}  // namespace zirtavo::linpack
