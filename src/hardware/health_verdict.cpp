// The verdict on a disk's health record: one rule table per protocol, each rule
// adding the fact that made it. "Mauvais" is the drive saying it fails (or an
// attribute at its threshold now); "Prudence" is wear or damage that a healthy
// drive does not show; "Bon" is neither, judged on a record complete enough to
// show them.

#include <cstdio>

#include "hardware/smart_health.hpp"

namespace zirtavo::hardware {

namespace {

// health_changes.cpp has its own function of this name and body; both sit in unnamed namespaces,
// so a change to one does not reach the other.
std::string count_text(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Two digits and the terminator fit in the buffer, as a byte never needs more than two hexadecimal
// digits: 5 gives "05" and 197 gives "C5".
std::string hex_id(std::uint8_t id) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(id));
  return text;
}

// The figure is not capped, since a drive may report more than 100 % of its planned life used.
std::string wear_text(int used) { return "usure : " + std::to_string(used) + " % de la durée de vie prévue utilisée"; }

// Adds a reason at `level`; the verdict is the worst level met.
struct Verdict {
  HealthJudgement judgement{HealthVerdict::good, {}};
  std::vector<std::string> bad, caution;
  // Settles the verdict once every rule has added its reasons. One bad and two caution reasons
  // give a bad verdict with three reasons, the bad one first. `all_clear` is used only when both
  // lists are empty. The lists are moved from, so this is to be called once, last.
  HealthJudgement done(std::string_view all_clear) {
    if (!bad.empty()) {
      judgement.verdict = HealthVerdict::bad;
      judgement.reasons = std::move(bad);
      judgement.reasons.insert(judgement.reasons.end(), caution.begin(), caution.end());
    } else if (!caution.empty()) {
      judgement.verdict = HealthVerdict::caution;
      judgement.reasons = std::move(caution);
    } else {
      judgement.reasons = {std::string(all_clear)};
    }
    return judgement;
  }
};

}  // namespace

std::string_view verdict_text(HealthVerdict verdict) {
  switch (verdict) {
    case HealthVerdict::good:
      return "Bon";
    case HealthVerdict::caution:
      return "Prudence";
    case HealthVerdict::bad:
      return "Mauvais";
    case HealthVerdict::unknown:
      return "Inconnu";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when an enumerator is added without its text.
  return "Inconnu";
}

// A fixed English word for each verdict, apart from the French one of verdict_text(), so the shown
// wording can change without touching the keys.
std::string_view verdict_key(HealthVerdict verdict) {
  switch (verdict) {
    case HealthVerdict::good:
      return "good";
    case HealthVerdict::caution:
      return "caution";
    case HealthVerdict::bad:
      return "bad";
    case HealthVerdict::unknown:
      return "unknown";
  }
  return "unknown";
}

// No rule returns early, so every fact that counts against the drive ends up among the reasons,
// even once the verdict is certain to be bad.
HealthJudgement judge(const NvmeHealth& h) {
  Verdict v;
  for (const auto& bit : critical_warning_bits()) {
    if (h.critical_warning & (1u << bit.bit))
      v.bad.push_back("avertissement critique du disque : " + std::string(bit.reason));
  }
  // Goes on from where the table of known bits ends, which relies on that table covering the bits
  // from 0 upward without a hole. With six entries, bits 6 and 7 would be the reserved ones.
  for (unsigned bit = static_cast<unsigned>(critical_warning_bits().size()); bit < 8; ++bit) {
    if (h.critical_warning & (1u << bit)) {
      std::string reason = "avertissement critique du disque : bit réservé ";
      reason += std::to_string(bit);
      v.bad.push_back(std::move(reason));
    }
  }
  // Bit 0 is the drive's own warning that its spare is below the threshold. When set, the loop
  // above has already given that reason, and repeating it with figures would list one fact twice.
  // With a spare of 5, a threshold of 10 and the bit clear, the comparison alone makes the verdict
  // bad.
  const bool spare_bit = (h.critical_warning & 1) != 0;
  if (h.available_spare < h.spare_threshold && !spare_bit) {
    v.bad.push_back("réserve de secours à " + std::to_string(h.available_spare) + " %, sous son seuil de " +
                    std::to_string(h.spare_threshold) + " %");
  } else if (h.spare_threshold != 0 && h.available_spare == h.spare_threshold) {
    v.caution.push_back("réserve de secours à son seuil (" + std::to_string(h.spare_threshold) + " %)");
  }
  if (h.percentage_used >= 90) v.caution.push_back(wear_text(h.percentage_used));
  // The counter covers the drive's life, so a single old error is enough for caution.
  if (h.media_errors != Counter128{}) {
    v.caution.push_back(h.media_errors.text() + (h.media_errors == Counter128{0, 1}
                                                     ? " erreur de support ou d’intégrité des données"
                                                     : " erreurs de support ou d’intégrité des données"));
  }
  return v.done("aucun signe de défaillance dans le journal de santé NVMe");
}

HealthJudgement judge(const AtaHealth& h) {
  Verdict v;
  // An absent self-assessment is not equal to false and adds nothing here; it matters again at the
  // end of this function.
  if (h.self_assessment_passed == false) v.bad.push_back("l’autodiagnostic SMART du disque annonce une panne");
  for (const auto& a : h.attributes) {
    // The message dereferences `threshold`, so failing_now() must hold only for an attribute that
    // has one; failed_in_past() is under the same condition below.
    if (a.failing_now()) {
      v.bad.push_back("attribut " + hex_id(a.id) + " (" + a.name + ") à " + std::to_string(a.current) + ", seuil de " +
                      std::to_string(*a.threshold) + " atteint");
    }
  }
  // An absent counter is treated as 0 in this rule and the two after it, so a drive that does not
  // report it gets no reason for it.
  if (h.reallocated_sectors.value_or(0) > 0) {
    v.caution.push_back(count_text(*h.reallocated_sectors, "secteur réalloué", "secteurs réalloués"));
  }
  if (h.pending_sectors.value_or(0) > 0) {
    v.caution.push_back(
        count_text(*h.pending_sectors, "secteur en attente de réallocation", "secteurs en attente de réallocation"));
  }
  if (h.offline_uncorrectable.value_or(0) > 0) {
    v.caution.push_back(count_text(*h.offline_uncorrectable, "secteur non corrigible", "secteurs non corrigibles"));
  }
  if (h.wear_used_percent && *h.wear_used_percent >= 90) v.caution.push_back(wear_text(*h.wear_used_percent));
  for (const auto& a : h.attributes) {
    // An attribute failing now already has its bad reason from the first loop and is not listed
    // again as a past failure.
    if (!a.failing_now() && a.failed_in_past()) {
      v.caution.push_back("attribut " + hex_id(a.id) + " (" + a.name +
                          ") a atteint son seuil par le passé (pire valeur " + std::to_string(a.worst) + ", seuil " +
                          std::to_string(*a.threshold) + ")");
    }
  }
  auto judgement = v.done("aucun signe de défaillance dans les attributs SMART");
  // Without the thresholds and the drive's own assessment, nothing could have
  // said "bad".
  if (judgement.verdict == HealthVerdict::good && !h.thresholds_read && !h.self_assessment_passed) {
    judgement = {HealthVerdict::unknown,
                 {"ni les seuils SMART ni l’autodiagnostic du disque n’ont pu "
                  "être lus"}};
  }
  return judgement;
}

// The fields are filled by position: protocol, verdict, reasons, NVMe record, ATA record. The
// record is kept beside its verdict because health_changes() needs the raw counters of both
// readings.
DiskHealth disk_health(const NvmeHealth& health) {
  auto judgement = judge(health);
  return {"nvme", judgement.verdict, std::move(judgement.reasons), health, std::nullopt};
}

DiskHealth disk_health(const AtaHealth& health) {
  auto judgement = judge(health);
  return {"ata", judgement.verdict, std::move(judgement.reasons), std::nullopt, health};
}

// With neither record filled, health_changes() finds nothing to compare. health_from() starts from
// this result for a drive that predicts its failure, then raises the verdict to bad and adds a
// second reason.
DiskHealth unknown_health(std::string why) {
  return {"none", HealthVerdict::unknown, {std::move(why)}, std::nullopt, std::nullopt};
}

}  // namespace zirtavo::hardware
