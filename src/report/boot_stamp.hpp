#pragma once
// Which machine ran a run and during which of its boots, as the journal keeps it, and what a
// run that ended abruptly therefore was: a restart of the machine, or the program alone
// stopping (killed, crashed, closed) while the machine went on.

#include <optional>
#include <string>

#include "platform/boot_identity.hpp"
#include "report/run_record.hpp"

namespace zirtavo {

// The machine's id is kept as a digest: a journal can travel, the machine's own id stays on it.
BootStamp boot_stamp(const platform::BootIdentity& identity);
std::optional<BootStamp> boot_stamp(const std::optional<platform::BootIdentity>& identity);

// What the journal's boot and the boot the reader runs in (`now`) tell of an abrupt end:
// another boot of the same machine is a restart, the same boot a stopped program; without
// either, or on another machine, it cannot be told.
AbruptCause abrupt_cause(const std::optional<BootStamp>& journal, const std::optional<BootStamp>& now);

// Sets the cause of `record`'s abrupt end, when it has one, from the boot it is read in.
void judge_abrupt_end(RunRecord& record, const std::optional<BootStamp>& now);

}  // namespace zirtavo
