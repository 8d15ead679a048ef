#include "selftest/selftest.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "driver/execute_faults.hpp"
#include "report/run_record.hpp"
#include "platform/files.hpp"
#include "workload/cpu.hpp"
#include "workload/faults.hpp"
#include "workload/pattern.hpp"

namespace zirtavo {

namespace {

// Every run lasts one second: a clean run needs its whole second, a faulty one ends as soon as
// the verifier detects the fault. A run whose time ran out before it reached what it proves (a
// disk that takes its time to flush, a loaded machine) is run again with twice the time, up to
// the longest.
constexpr std::uint64_t run_seconds = 1;
constexpr std::uint64_t longest_run_seconds = 8;
constexpr std::uint64_t memory_mib = 16;
constexpr std::uint64_t storage_mib = 8;
constexpr std::uint64_t vram_mib = 1;
// The corrupted places: a word in the second MiB of the memory buffer, one bit of it; a byte in
// the sixth block of the storage file. Both are corrupted in the second pass, after a first
// pass verified clean.
constexpr std::uint64_t memory_word = 3 * workload::words_per_mib / 2 + 1234;
constexpr std::uint64_t memory_bit = 37;
constexpr std::uint64_t storage_offset = 5 * workload::bytes_per_mib + 4321;
constexpr std::uint64_t faulty_pass = 1;
// LINPACK: the solution of this solve, counted over all workers, is disturbed.
constexpr std::uint64_t linpack_faulty_solve = 3;
// The GPU checks: from this round or frame on.
constexpr std::uint64_t gpu_faulty_round = 1;

using Clock = std::chrono::steady_clock;

std::uint64_t milliseconds_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

Kind kind_of(Verifier verifier) {
  switch (verifier) {
    case Verifier::cpu_integer:
    case Verifier::cpu_float: return Kind::cpu;
    case Verifier::memory: return Kind::memory;
    case Verifier::storage: return Kind::storage;
    case Verifier::linpack: return Kind::linpack;
    case Verifier::vram: return Kind::vram;
    case Verifier::render: return Kind::power;
  }
  return Kind::cpu;
}

// The fault of one verifier's faulty run: the seams that inject it, what it is in words, the
// message the verifier must give and the place it must name.
struct Injection {
  ExecuteFaults faults;
  std::string what;
  std::string message;
  std::string_view location_kind;
  std::optional<std::uint64_t> location;
  // The verified work by which the corrupted place has been read back: a faulty run that
  // passes with less ran out of time before it reached the fault. None where the fault is
  // there from the start.
  std::uint64_t needed_work = 0;
  // The seams' own count of passes or solves, shared by the copies the run makes of them.
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The place the verifier named in its facts, of the injected kind.
std::optional<std::uint64_t> named_place(const FailureFacts& facts, std::string_view kind) {
  if (kind == "worker") return facts.worker;
  if (kind == "buffer_offset") return facts.buffer_offset;
  if (kind == "file_offset") return facts.file_offset;
  if (kind == "word_index") return facts.word_index;
  if (kind == "pixel_index") return facts.pixel_index;
  return std::nullopt;
}

Injection injection(Verifier verifier, std::size_t threads) {
  Injection made;
  const std::uint64_t worker = threads - 1;
  switch (verifier) {
    case Verifier::cpu_integer:
      made.faults.faults.cpu_inverse_addend = workload::cpu_inverse_addend + 1;
      made.faults.faults.cpu_faulty_worker = worker;
      made.what = "Une constante faussée dans les calculs sur nombres entiers";
      made.message = "CPU verification failed in worker " + std::to_string(worker);
      made.location_kind = "worker";
      made.location = worker;
      break;
    case Verifier::cpu_float:
      made.faults.faults.cpu_float_undo = workload::cpu_float_undo + 1.0 / 4096;
      made.faults.faults.cpu_faulty_worker = worker;
      made.what = "Une constante faussée dans les calculs à virgule flottante";
      made.message = "CPU verification failed in worker " + std::to_string(worker);
      made.location_kind = "worker";
      made.location = worker;
      break;
    case Verifier::memory: {
      made.faults.faults.memory_after_write = [counter = made.counter](std::span<std::uint64_t> words) {
        if (counter->fetch_add(1) == faulty_pass) words[memory_word] ^= std::uint64_t{1} << memory_bit;
      };
      const std::uint64_t offset = memory_word * sizeof(std::uint64_t);
      made.what = "Bit " + std::to_string(memory_bit) + " inversé après l’écriture, au deuxième passage";
      made.message = "RAM mismatch at buffer byte " + std::to_string(offset);
      made.location_kind = "buffer_offset";
      made.location = offset;
      made.needed_work =
          (faulty_pass * memory_mib + memory_word / workload::words_per_mib + 1) * workload::bytes_per_mib;
      break;
    }
    case Verifier::storage:
      made.faults.faults.storage_file_before_read = [counter = made.counter](platform::TemporaryFile& file,
                                                                            std::uint64_t pass) {
        if (pass != faulty_pass) return;
        std::array<std::byte, 1> byte{};
        if (file.read_at(storage_offset, byte).value_or(0) != 1) return;
        byte[0] = ~byte[0];
        if (file.write_at(storage_offset, byte) && file.flush() && file.drop_cached_pages()) counter->store(1);
      };
      made.what = "Octet inversé dans le fichier sur le disque, après son écriture, au deuxième passage";
      made.message = "Storage test: storage mismatch in block " + std::to_string(storage_offset / workload::bytes_per_mib);
      made.location_kind = "file_offset";
      made.location = storage_offset;
      made.needed_work =
          (faulty_pass * storage_mib + storage_offset / workload::bytes_per_mib + 1) * workload::bytes_per_mib;
      break;
    case Verifier::linpack:
      made.faults.faults.linpack_solution = [counter = made.counter](std::span<double> solution) {
        if (counter->fetch_add(1) == linpack_faulty_solve) solution[17] += 1.0;
      };
      made.what = "Une composante d’une solution augmentée de 1 avant la vérification du résidu";
      made.message = "Le résidu numérique LINPACK dépasse la tolérance.";
      break;
    case Verifier::vram: {
      GpuTestHooks hooks;
      hooks.skip_last_word_from_round = gpu_faulty_round;
      made.faults.faults.gpu = hooks;
      const std::uint64_t last_word = vram_mib * workload::bytes_per_mib / 4 - 1;
      made.what = "Dernier mot non réécrit par le GPU à partir du deuxième tour";
      made.message = "Erreur de mémoire graphique à l’octet " + std::to_string(4 * last_word) + ".";
      made.location_kind = "word_index";
      made.location = last_word;
      break;
    }
    case Verifier::render: {
      GpuTestHooks hooks;
      hooks.skip_draw_in_round = gpu_faulty_round;
      made.faults.faults.gpu = hooks;
      made.what = "Deuxième image effacée sans que la scène soit dessinée";
      // The cleared target has no frame tags: the first pixel of the frame is already wrong.
      made.message = "Marqueur de trame 3D incorrect au pixel 0, 0.";
      made.location_kind = "pixel_index";
      made.location = 0;
      break;
    }
  }
  return made;
}

Test test_of(Verifier verifier, const SelfTestOptions& options, std::size_t threads) {
  Test test;
  test.kind = kind_of(verifier);
  test.seconds = run_seconds;
  if (uses_threads(test.kind)) test.threads = threads;
  if (verifier == Verifier::memory) test.mib = memory_mib;
  if (verifier == Verifier::storage) {
    test.mib = storage_mib;
    test.directory = options.directory.value_or(platform::disk_temporary_directory());
  }
  if (verifier == Verifier::vram) test.mib = vram_mib;
  // The render check runs as a part of the power test, under its built-in temperature limit,
  // which needs no sensor.
  return test;
}

ProofRun proof_run(const TestOutcome& outcome) {
  return ProofRun{outcome.row.status, outcome.row.detail, outcome.row.elapsed_ms, outcome.row.verified_work};
}

VerifierProof prove(Verifier verifier, const SelfTestOptions& options, platform::SystemSnapshot& snapshot,
                    const std::atomic<bool>& cancel, std::size_t threads, const ExecuteFaults& clean_seams,
                    const Injection& injected, const std::function<void(bool faulty)>& tell) {
  VerifierProof proof;
  proof.verifier = verifier;
  Test test = test_of(verifier, options, threads);
  // Runs `test` with `seams` again, with twice the time, while `short_of_time` says that its
  // time ran out first.
  const auto run = [&](const ExecuteFaults& seams, const auto& short_of_time) {
    for (;;) {
      if (injected.counter) injected.counter->store(0);
      TestOutcome outcome = execute_test_with_faults(test, snapshot, nullptr, cancel, threads, {}, seams);
      if (!short_of_time(outcome) || test.seconds >= longest_run_seconds || cancel.load()) return outcome;
      test.seconds *= 2;
    }
  };
  tell(false);
  const TestOutcome clean =
      run(clean_seams, [](const TestOutcome& outcome) { return outcome.row.status == Status::insufficient_work; });
  if (clean.row.status == Status::unavailable) {
    proof.proof = Proof::unavailable;
    proof.reason = clean.row.detail.value_or("");
    return proof;
  }
  proof.clean = proof_run(clean);
  proof.fault = injected.what;
  proof.location_kind = injected.location_kind;
  proof.location = injected.location;
  if (clean.row.status != Status::passed) {
    proof.proof = Proof::failed;
    proof.reason = "Le passage sans faute n’a pas réussi : " + std::string(json_name(clean.row.status)) +
                   (clean.row.detail ? " (" + *clean.row.detail + ")" : "");
    return proof;
  }
  if (cancel.load()) return proof;

  tell(true);
  const TestOutcome faulty = run(injected.faults, [&injected](const TestOutcome& outcome) {
    return outcome.row.status == Status::passed && outcome.row.verified_work < injected.needed_work;
  });
  proof.faulty = proof_run(faulty);
  proof.facts = faulty.facts.failure;
  proof.detected = faulty.row.status == Status::failed && faulty.row.detail == injected.message;
  if (proof.detected) {
    proof.detection_ms = proof.facts && proof.facts->elapsed_ms ? *proof.facts->elapsed_ms : faulty.row.elapsed_ms;
  }
  if (!injected.location_kind.empty()) {
    proof.located = proof.detected && proof.facts && named_place(*proof.facts, injected.location_kind) == injected.location;
  }
  if (proof.detected && proof.located.value_or(true)) {
    proof.proof = Proof::passed;
  } else {
    proof.proof = Proof::failed;
    if (faulty.row.status == Status::passed) {
      proof.reason = "La faute injectée n’a pas été détectée.";
    } else if (!proof.detected) {
      proof.reason = "La faute a donné un autre résultat que celui attendu : " +
                     std::string(json_name(faulty.row.status)) + (faulty.row.detail ? " (" + *faulty.row.detail + ")" : "");
    } else {
      proof.reason = "La faute a été détectée, mais pas à l’endroit corrompu.";
    }
  }
  return proof;
}

}  // namespace

SelfTestResult run_selftest(const SelfTestOptions& options, platform::SystemSnapshot& snapshot,
                            const std::atomic<bool>& cancel, const SelfTestProgress& progress) {
  const auto start = Clock::now();
  // Two workers prove that the worker named is the faulty one, not merely the first.
  const std::size_t threads = std::clamp<std::size_t>(options.available_threads, 1, 2);
  SelfTestResult result;
  result.machine = options.machine;
  result.processor = options.processor;
  result.started_at_unix_ms = unix_time_ms();
  for (std::size_t index = 0; index < options.verifiers.size(); ++index) {
    if (cancel.load()) break;
    const Verifier verifier = options.verifiers[index];
    ExecuteFaults clean;
    clean.adapters = options.adapters;
    Injection injected = injection(verifier, threads);
    injected.faults.adapters = options.adapters;
    if (options.blind == verifier) injected.faults.faults.blind_detectors = true;
    const auto tell = [&progress, index, verifier](bool faulty) {
      if (progress) progress(index, verifier, faulty);
    };
    result.verifiers.push_back(prove(verifier, options, snapshot, cancel, threads, clean, injected, tell));
  }
  result.cancelled = cancel.load();
  result.elapsed_ms = milliseconds_since(start);
  return result;
}

}  // namespace zirtavo
