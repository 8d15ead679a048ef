#pragma once
// Where the hardware's own error reports come from, read as the system keeps them and handed
// over raw: on Linux the kernel log's new records (/dev/kmsg, opened at its end) and the EDAC and
// PCIe AER counter files, on Windows the System log's new events as XML. Nothing here decodes
// them. Every reading runs within a deadline; a source that cannot be read, or stopped
// answering, is named with its reason and skipped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zirtavo::platform {

// A source and whether it is watched; when not, why, in the user's words
// ("journal du noyau réservé à l'administrateur", "aucun contrôleur mémoire EDAC").
struct ErrorSourceState {
  std::string name;  // "kernel_log", "edac", "aer", "event_log"
  bool watched = false;
  std::string reason;
  bool operator==(const ErrorSourceState&) const = default;
};

// A counter file and its text, by its path under the root ("sys/devices/system/edac/mc/mc0/ce_count").
struct CounterFile {
  std::string path;
  std::string text;
};

struct ErrorReading {
  std::vector<std::string> kernel_records;  // each as one read of /dev/kmsg returned it
  std::uint64_t kernel_overruns = 0;        // reads that failed with EPIPE
  // Wall-clock milliseconds at the kernel log's time zero, for dating its records.
  std::optional<std::int64_t> boot_unix_ms;
  std::vector<CounterFile> counters;    // every counter file, read now
  bool counters_read = false;           // false when the counters did not answer in time
  std::vector<std::string> events_xml;  // Windows: the new events, each as EvtRender's XML
  std::vector<ErrorSourceState> sources;
};

class HardwareErrorSources {
 public:
  virtual ~HardwareErrorSources() = default;
  // What is new since the previous reading (the first one: since the sources were opened), and
  // the counters as they are now; `everything` reads every counter file (the first reading and
  // the last one of a test).
  virtual ErrorReading read(bool everything) = 0;
  // "<vendor> <device>" of a PCI device by its address, from the PCI id database; empty when
  // unknown.
  virtual std::string pci_name(const std::string& address) = 0;
};

inline constexpr std::chrono::milliseconds error_read_deadline{500};

// The sources of the machine whose system files live under `root` ("/" for this machine).
// Opening marks the start: only what is logged from now on is read.
std::unique_ptr<HardwareErrorSources> open_hardware_error_sources(
    const std::filesystem::path& root = "/", std::chrono::milliseconds deadline = error_read_deadline);

// What the system kept of the moments before it last restarted, written at or after
// `since_unix_ms`: on Linux the files of /sys/fs/pstore (each dated by its time), on Windows the
// WHEA-Logger events of the System log. `kept` is false, with the reason, where the system keeps
// nothing (no pstore back end, no event log); read within the deadline.
struct KeptRecord {
  std::string name;  // "dmesg-efi-167893021001", "event_log"
  std::optional<std::int64_t> unix_ms;
  std::string text;  // the file's bytes, or one event's XML
};
struct KeptAcrossRestart {
  bool kept = false;
  std::string reason;
  std::vector<KeptRecord> records;
};
KeptAcrossRestart records_across_restart(std::int64_t since_unix_ms, const std::filesystem::path& root = "/",
                                         std::chrono::milliseconds deadline = error_read_deadline);

// What this machine offers, without opening anything for long (for the hardware description).
std::vector<ErrorSourceState> hardware_error_sources_offered(const std::filesystem::path& root = "/");

}  // namespace zirtavo::platform
