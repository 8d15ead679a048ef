/*
 * Derives the self-test's verdict from the proofs of its verifiers and writes the whole result as
 * JSON. `SelfTestResult::passed` alone decides, and both the exit status and the written verdict
 * ask it, so the two cannot disagree. The facts of a fault are written by the `to_json` for
 * failure facts.
 */
#include "report/selftest_result.hpp"

#include "core/version.hpp"
#include "report/row_facts_json.hpp"

namespace zirtavo {

namespace {

json::Record optional_number(const std::optional<std::uint64_t>& value) {
  return value ? json::Record(*value) : json::Record(nullptr);
}

json::Record to_json(const ProofRun& run) {
  json::Record out = json::Record::object();
  out["status"] = json_name(run.status);
  out["detail"] = run.detail ? json::Record(*run.detail) : json::Record(nullptr);
  out["elapsed_ms"] = run.elapsed_ms;
  out["verified_work"] = run.verified_work;
  return out;
}

}  // namespace

std::string_view json_name(Verifier verifier) {
  switch (verifier) {
    case Verifier::cpu_integer: return "cpu_integer";
    case Verifier::cpu_float: return "cpu_float";
    case Verifier::memory: return "memory";
    case Verifier::storage: return "storage";
    case Verifier::linpack: return "linpack";
    case Verifier::vram: return "vram";
    case Verifier::render: return "render";
  }
  return "cpu_integer";
}

std::string_view french_name(Verifier verifier) {
  switch (verifier) {
    case Verifier::cpu_integer: return "Processeur, chaîne entière";
    case Verifier::cpu_float: return "Processeur, chaîne à virgule flottante";
    case Verifier::memory: return "Mémoire vive";
    case Verifier::storage: return "Stockage";
    case Verifier::linpack: return "LINPACK";
    case Verifier::vram: return "Mémoire graphique";
    case Verifier::render: return "Rendu 3D";
  }
  return "";
}

std::string_view json_name(Proof proof) {
  switch (proof) {
    case Proof::passed: return "passed";
    case Proof::failed: return "failed";
    case Proof::unavailable: return "unavailable";
  }
  // A value outside the enum is written as a failure, never as a success.
  return "failed";
}

bool SelfTestResult::passed() const {
  // Comes first because a cancelled self-test may hold only passed proofs, for the verifiers it
  // had time to reach.
  if (cancelled) return false;
  bool ran = false;
  for (const VerifierProof& proof : verifiers) {
    if (proof.proof == Proof::failed) return false;
    // An unavailable verifier neither fails the result nor counts as run: one passed and six
    // unavailable give true, while all unavailable, or an empty list, give false.
    ran = ran || proof.proof == Proof::passed;
  }
  return ran;
}

int exit_status(const SelfTestResult& result) { return result.passed() ? 0 : 1; }

json::Record to_json(const SelfTestResult& result) {
  json::Record out = json::Record::object();
  out["tool_version"] = program_version;
  out["machine"] = result.machine ? json::Record(*result.machine) : json::Record(nullptr);
  out["processor"] = result.processor;
  out["started_at_unix_ms"] = result.started_at_unix_ms;
  // A cancelled self-test is "failed" here too; the `cancelled` member tells the two apart.
  out["verdict"] = result.passed() ? "passed" : "failed";
  out["cancelled"] = result.cancelled;
  out["elapsed_ms"] = result.elapsed_ms;
  json::Record verifiers = json::Record::array();
  for (const VerifierProof& proof : result.verifiers) {
    json::Record entry = json::Record::object();
    entry["verifier"] = json_name(proof.verifier);
    entry["name"] = french_name(proof.verifier);
    entry["outcome"] = json_name(proof.proof);
    entry["reason"] = proof.reason.empty() ? json::Record(nullptr) : json::Record(proof.reason);
    entry["clean"] = proof.clean ? to_json(*proof.clean) : json::Record(nullptr);
    // Also covers a verifier cancelled between its two runs: its proof is still the default
    // `unavailable`, so the fault is null although the clean run is written.
    if (proof.proof == Proof::unavailable) {
      entry["fault"] = nullptr;
    } else {
      json::Record fault = json::Record::object();
      fault["injected"] = proof.fault;
      fault["location_kind"] = proof.location_kind.empty() ? json::Record(nullptr) : json::Record(proof.location_kind);
      // Null only when no place was given, as for LINPACK; the render check's pixel 0 is written
      // as 0.
      fault["location"] = optional_number(proof.location);
      entry["fault"] = std::move(fault);
    }
    entry["faulty"] = proof.faulty ? to_json(*proof.faulty) : json::Record(nullptr);
    entry["detected"] = proof.detected;
    // Three states: true or false for a verifier that names a place, null where there was none to
    // name or the faulty run did not take place.
    entry["located"] = proof.located ? json::Record(*proof.located) : json::Record(nullptr);
    entry["detection_ms"] = optional_number(proof.detection_ms);
    entry["facts"] = proof.facts ? to_json(*proof.facts, FactsForm::known_only) : json::Record(nullptr);
    verifiers.push_back(std::move(entry));
  }
  out["verifiers"] = std::move(verifiers);
  return out;
}

}  // namespace zirtavo
