// A disk's health across a test that writes to it: what it already said before, what moved.

#include <algorithm>

#include "hardware/hardware.hpp"
#include "hardware/smart_health.hpp"

namespace zirtavo::hardware {

namespace {

// Only a count of 1 takes the singular. Callers pass whole phrases so that the verb agrees too: 1
// gives "1 secteur est passé", 3 gives "3 secteurs sont passés". They call it only for a growth
// above 0.
std::string count_text(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// How much a counter grew; 0 when it did not, or went down (a reset is no finding).
std::uint64_t growth(const std::optional<std::uint64_t>& before, const std::optional<std::uint64_t>& after) {
  // Both readings are needed to speak of growth: a counter absent before and 5 after gives 0,
  // since nothing shows when the 5 arose.
  if (!before || !after || *after <= *before) return 0;
  return *after - *before;
}

// Subtracts two counters held as high and low 64-bit halves. The early return leaves only cases
// where `after` is larger. When its low half is the smaller one, 1 is borrowed from the high half:
// from {0, 2^64-1} to {1, 1}, the low halves wrap to 2 and the high half is 1 - 0 - 1 = 0, so the
// growth is 2.
Counter128 growth(const Counter128& before, const Counter128& after) {
  if (!(before < after)) return {};
  const std::uint64_t borrow = after.low < before.low ? 1 : 0;
  return {after.high - before.high - borrow, after.low - before.low};
}

// Compares whole path components, not characters, so a mount at /mnt/data does not contain
// /mnt/database although the text is a prefix of it.
bool within(const std::filesystem::path& folder, const std::filesystem::path& mount) {
  auto f = folder.begin();
  for (auto m = mount.begin(); m != mount.end(); ++m, ++f) {
    if (m->empty()) continue;  // a trailing separator
    if (f == folder.end() || *f != *m) return false;
  }
  return true;
}

}  // namespace

// For /home/u, both "/" (length 1) and "/home" (length 5) contain the folder, and the longer one
// wins. On equal lengths the disk listed first stays. The pointer returned points into
// `hardware.disks`, so it must not outlive that vector or a change to its size.
const Disk* disk_holding(const Hardware& hardware, const std::filesystem::path& folder) {
  const Disk* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& disk : hardware.disks) {
    for (const auto& volume : disk.volumes) {
      const std::filesystem::path mount(volume);
      const std::size_t length = volume.size();
      if (within(folder, mount) && (best == nullptr || length > best_length)) {
        best = &disk;
        best_length = length;
      }
    }
  }
  return best;
}

// Gives a sentence only for a caution or bad verdict; good and unknown both give nothing. The
// first reason follows " : " and later ones " ; ", so two reasons end the text as "« Prudence » :
// a ; b".
std::optional<std::string> health_before_test(const DiskHealth& before) {
  if (before.verdict != HealthVerdict::bad && before.verdict != HealthVerdict::caution) return std::nullopt;
  std::string text = "Avant le test, le disque \u00e9tait d\u00e9j\u00e0 jug\u00e9 \u00ab\u00a0" +
                     std::string(verdict_text(before.verdict)) + "\u00a0\u00bb";
  for (std::size_t i = 0; i < before.reasons.size(); ++i) text += (i == 0 ? " : " : " ; ") + before.reasons[i];
  return text;
}

// Each protocol's part is compared only when both readings hold it, so a reading that failed on
// either side adds nothing. An empty result means that no worsening was seen, not that the disk is
// healthy.
std::vector<std::string> health_changes(const DiskHealth& before, const DiskHealth& after) {
  std::vector<std::string> changes;
  const std::string during = "Pendant le test, ";
  if (before.nvme && after.nvme) {
    const auto& b = *before.nvme;
    const auto& a = *after.nvme;
    if (const auto errors = growth(b.media_errors, a.media_errors); errors != Counter128{}) {
      changes.push_back(during + "le disque a compt\u00e9 " + errors.text() +
                        (errors == Counter128{0, 1}
                             ? " erreur de support ou d\u2019int\u00e9grit\u00e9 des donn\u00e9es"
                             : " erreurs de support ou d\u2019int\u00e9grit\u00e9 des donn\u00e9es"));
    }
    // Keeps the bits set now and clear before: 0b101 after 0b001 leaves 0b100. A warning already
    // standing before the test is thus not blamed on it.
    const std::uint8_t raised = static_cast<std::uint8_t>(a.critical_warning & ~b.critical_warning);
    for (const auto& bit : critical_warning_bits()) {
      if (raised & (1u << bit.bit)) {
        changes.push_back(during + "le disque a lev\u00e9 un avertissement critique : " + std::string(bit.reason));
      }
    }
    // The mask covers bits 6 and 7, with one message even if both rose. It is fixed, while judge()
    // takes the size of critical_warning_bits() as its first reserved bit, so a longer table needs
    // a matching change here.
    if (raised & 0xC0) changes.push_back(during + "le disque a lev\u00e9 un avertissement critique r\u00e9serv\u00e9");
  }
  if (before.ata && after.ata) {
    const auto& b = *before.ata;
    const auto& a = *after.ata;
    // A growth of 0 makes the condition false; going from 8 to 10 reports 2 sectors, not the
    // total.
    if (const auto n = growth(b.reallocated_sectors, a.reallocated_sectors)) {
      changes.push_back(during + "le disque a r\u00e9allou\u00e9 " + count_text(n, "secteur", "secteurs"));
    }
    if (const auto n = growth(b.pending_sectors, a.pending_sectors)) {
      changes.push_back(during + count_text(n, "secteur est pass\u00e9", "secteurs sont pass\u00e9s") +
                        " en attente de r\u00e9allocation");
    }
    if (const auto n = growth(b.offline_uncorrectable, a.offline_uncorrectable)) {
      changes.push_back(during + "le disque a trouv\u00e9 " +
                        count_text(n, "secteur non corrigible", "secteurs non corrigibles") + " de plus");
    }
    if (const auto n = growth(b.crc_errors, a.crc_errors)) {
      changes.push_back(during + count_text(n, "erreur de transmission", "erreurs de transmission") +
                        " entre le disque et la carte m\u00e8re (c\u00e2ble ou connecteur)");
    }
    // Comparing the optionals with true and false leaves out an absent answer on either side: only
    // a change from passed to failed is reported.
    if (b.self_assessment_passed == true && a.self_assessment_passed == false) {
      changes.push_back(during + "l\u2019autodiagnostic SMART du disque s\u2019est mis \u00e0 annoncer une panne");
    }
  }
  return changes;
}

}  // namespace zirtavo::hardware
