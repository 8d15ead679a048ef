#pragma once
// The self-test's result as the documents see it: how each verifier came out of its clean and
// faulty runs, with the facts it recorded, and the result's JSON form. The self-test itself
// (selftest/) fills it; the printable page and the dashboard read it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure_facts.hpp"
#include "core/json_text.hpp"
#include "core/records.hpp"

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
  // The machine it ran on and when it started, so that its documents prove something about one PC.
  std::optional<std::string> machine;
  std::string processor;
  std::uint64_t started_at_unix_ms = 0;
  std::vector<VerifierProof> verifiers;
  std::uint64_t elapsed_ms = 0;
  bool cancelled = false;

  // The self-test ran to its end, every verifier that could run passed clean and caught its
  // fault at its place, and at least one could run.
  bool passed() const;
};

// 0 when the self-test passed, 1 otherwise.
int exit_status(const SelfTestResult& result);

json::Record to_json(const SelfTestResult& result);

}  // namespace zirtavo
