#pragma once
// The self-test: proof on this machine, with this build, that every verifier detects an error.
// Each verifier that can run here runs its real workload twice for a short time: once clean,
// which must pass, then with one fault injected through the workloads' fault seams, which must
// end failed with the verifier's own message and, where the verifier locates errors, at the
// very place that was corrupted. It proves that the checks work; it does not make hardware fail.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/system.hpp"
#include "render_gpu/graphics.hpp"
#include "report/selftest_result.hpp"

namespace zirtavo {

struct SelfTestOptions {
  // The verifiers to prove, in this order.
  std::vector<Verifier> verifiers{all_verifiers.begin(), all_verifiers.end()};
  // The folder of the storage verifier's file: the temporary folder when not given.
  std::optional<std::filesystem::path> directory;
  // The logical processors the CPU verifiers may use.
  std::size_t available_threads = 1;
  // Only hardware adapters, as every run of the program; the tests admit the software driver.
  AdapterPolicy adapters = AdapterPolicy::hardware_only;
  // Makes this verifier's detector ignore its errors: the tests' proof that the self-test fails
  // when a detector is broken. Nothing from outside the program sets it.
  std::optional<Verifier> blind;
  // The machine the proof is about, as its documents name it (the host's name and processor).
  std::optional<std::string> machine;
  std::string processor;
};

// Told before each run: the verifier's place in the list, and whether the run is the faulty one.
using SelfTestProgress = std::function<void(std::size_t index, Verifier verifier, bool faulty)>;

SelfTestResult run_selftest(const SelfTestOptions& options, platform::SystemSnapshot& snapshot,
                            const std::atomic<bool>& cancel, const SelfTestProgress& progress = {});

}  // namespace zirtavo
