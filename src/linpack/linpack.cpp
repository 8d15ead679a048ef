#include "linpack/linpack.hpp"

namespace zirtavo::linpack {

Result<void> run(std::uint64_t index, WorkControl& control) { return run_with_hooks(index, control, {}); }

Result<void> run_with_hooks(std::uint64_t index, WorkControl& control, const TestHooks& hooks) {
  auto system = System::reserve();
  if (!system) return fail("memory allocation failed because the memory allocator returned an error");
  Generator generator(index);
  while (!control.stopping()) {
    generate(generator, *system);
    auto solved = solve(*system, *control.stop);
    if (!solved) return fail(solved.error());
    if (*solved == Solve::stopped) return {};
    if (hooks.solution) hooks.solution(system->y());
    if (auto checked = check_residual(*system); !checked) return checked;
    control.add(1);
  }
  return {};
}

}  // namespace zirtavo::linpack
