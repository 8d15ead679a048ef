/*
 * Reduces a machine's identity to a stamp for the journal, then weighs the journal's stamp against
 * the reader's to judge an abrupt end.
 */
#include "report/boot_stamp.hpp"

#include "core/sha256.hpp"

namespace zirtavo {

BootStamp boot_stamp(const platform::BootIdentity& identity) {
  return BootStamp{sha256_hex("zirtavo-check machine " + identity.machine).substr(0, 32), identity.boot};
}

std::optional<BootStamp> boot_stamp(const std::optional<platform::BootIdentity>& identity) {
  if (!identity) return std::nullopt;
  return boot_stamp(*identity);
}

AbruptCause abrupt_cause(const std::optional<BootStamp>& journal, const std::optional<BootStamp>& now) {
  // Boots are compared only when both stamps exist and agree on the machine; otherwise the cause
  // stays unknown.
  if (!journal || !now || journal->machine != now->machine) return AbruptCause::unknown;
  return journal->boot == now->boot ? AbruptCause::program_stopped : AbruptCause::machine_restarted;
}

void judge_abrupt_end(RunRecord& record, const std::optional<BootStamp>& now) {
  if (record.abrupt) record.abrupt->cause = abrupt_cause(record.boot, now);
}

}  // namespace zirtavo
