#pragma once
// The self-test: proof on this machine, with this build, that every verifier detects an error.
// Each verifier that can run here runs its real workload twice for a short time: once clean,
// which must pass, then with one fault injected through the workloads' fault seams, which must
// end failed with the verifier's own message and, where the verifier locates errors, at the
// very place that was corrupted. It proves that the checks work; it does not make hardware fail.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <array>
#include <vector>

#include "core/failure_facts.hpp"
#include "core/json_text.hpp"
#include "core/records.hpp"
#include "platform/system.hpp"
#include "render_gpu/graphics.hpp"

namespace zirtavo {

enum class Verifier : std::uint8_t { cpu_integer, cpu_float, memory, storage, linpack, vram, render };

inline constexpr std::array<Verifier, 7> all_verifiers = {Verifier::cpu_integer, Verifier::cpu_float,
                                                          Verifier::memory,      Verifier::storage,
                                                          Verifier::linpack,     Verifier::vram,
                                                          Verifier::render};

std::string_view json_name(Verifier verifier);
// The verifier's French name, as the dashboard and the HTML page show it.
std::string_view french_name(Verifier verifier);

// How a verifier came out of the self-test.
enum class Proof : std::uint8_t {
  passed,       // clean run passed, fault detected (and located, where the verifier locates)
  failed,       // a clean run that did not pass, or a fault missed or misplaced
  unavailable,  // the verifier cannot run on this machine (no hardware GPU, no writable folder)
};

std::string_view json_name(Proof proof);

// One run of a verifier's workload, as the self-test saw it.
struct ProofRun {
  Status status = Status::passed;
  std::optional<std::string> detail;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t verified_work = 0;
};

struct VerifierProof {
  Verifier verifier = Verifier::cpu_integer;
  Proof proof = Proof::unavailable;
  // Why the verifier is unavailable or failed; empty when it passed.
  std::string reason;
  std::optional<ProofRun> clean;
  // What was injected, in words, and where: the kind of place ("worker", "buffer_offset",
  // "file_offset", "word_index", "pixel_index"), and its value.
  std::string fault;
  std::string_view location_kind;
  std::optional<std::uint64_t> location;
  std::optional<ProofRun> faulty;
  bool detected = false;
  // Whether the verifier named the place that was corrupted; nothing for a verifier that does
  // not locate errors (LINPACK).
  std::optional<bool> located;
  std::optional<std::uint64_t> detection_ms;
  // The facts the verifier recorded for the injected fault.
  std::optional<FailureFacts> facts;
};

struct SelfTestResult {
  std::vector<VerifierProof> verifiers;
  std::uint64_t elapsed_ms = 0;
  bool cancelled = false;

  // The self-test ran to its end, every verifier that could run passed clean and caught its
  // fault at its place, and at least one could run.
  bool passed() const;
};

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
};

// Told before each run: the verifier's place in the list, and whether the run is the faulty one.
using SelfTestProgress = std::function<void(std::size_t index, Verifier verifier, bool faulty)>;

SelfTestResult run_selftest(const SelfTestOptions& options, platform::SystemSnapshot& snapshot,
                            const std::atomic<bool>& cancel, const SelfTestProgress& progress = {});

// 0 when the self-test passed, 1 otherwise.
int exit_status(const SelfTestResult& result);

json::Record to_json(const SelfTestResult& result);

}  // namespace zirtavo
