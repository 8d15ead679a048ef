#pragma once
// The errors the hardware reports about itself, as the system writes them down:
// kernel log records (/dev/kmsg), the EDAC and PCIe AER counters of /sys, and
// the Windows System log's events as EvtRender gives their XML. Everything here
// works on bytes handed in; nothing reads the machine. Every event keeps what
// it is (processor, memory, PCIe, GPU, disk, thermal), how grave it is, which
// part of the machine it names and the system's own line.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/hardware_errors.hpp"

namespace zirtavo::hardware {

enum class ErrorSeverity { corrected, uncorrected, fatal, warning };
enum class ErrorKind { processor, memory, pcie, gpu, disk, thermal };

// "corrected", "uncorrected", "fatal", "warning".
std::string_view severity_name(ErrorSeverity severity);
// "processor", "memory", "pcie", "gpu", "disk", "thermal".
std::string_view kind_name(ErrorKind kind);
std::optional<ErrorSeverity> severity_from_name(std::string_view name);
std::optional<ErrorKind> kind_from_name(std::string_view name);
// How grave, for comparing: warning 0, corrected 1, uncorrected 2, fatal 3.
int severity_rank(ErrorSeverity severity);

// The part of the machine an event names; every member is empty when the system
// did not say.
struct ErrorComponent {
  std::optional<std::uint32_t> processor;  // logical processor number as the system counts them
  std::optional<std::uint32_t> apic_id;
  std::optional<std::uint32_t> bank;  // machine-check bank
  std::string memory_controller;      // EDAC's "mc0"
  std::string memory_module;          // the module's label ("DIMM_A1",
                                      // "CPU_SrcID#0_MC#0_Chan#1_DIMM#0")
  std::string pci_address;            // "0000:03:00.0"
  std::string pci_name;               // from the PCI id database, filled by the watch
  std::string disk;                   // "sda", "nvme0", "ata1.00", "\Device\Harddisk0\DR0"
  std::string gpu;                    // the driver's name or the device's address
  bool operator==(const ErrorComponent &) const = default;
};

struct HardwareEvent {
  std::string source;  // "kernel_log", "edac", "aer", "event_log", "pstore"
  ErrorKind kind = ErrorKind::processor;
  ErrorSeverity severity = ErrorSeverity::warning;
  ErrorComponent component;
  std::uint64_t count = 1;               // a counter's rise; 1 for a logged event
  std::optional<std::uint64_t> boot_us;  // kernel log: microseconds since the system started
  std::optional<std::int64_t> unix_ms;   // wall-clock time, when known
  std::string line;                      // the system's text (valid UTF-8)
  bool operator==(const HardwareEvent &) const = default;
};

// ---- Kernel log ----

// One record of /dev/kmsg: "prio,seq,usec,flags[,more];message\n" then
// dictionary lines, each " KEY=value\n".
struct KernelRecord {
  std::uint32_t level = 0;     // 0 emergency .. 7 debug
  std::uint32_t facility = 0;  // 0 for the kernel's own records
  std::uint64_t sequence = 0;
  std::uint64_t boot_us = 0;
  bool continued = false;                                   // flag 'c' or '+': a fragment of a line printed in pieces
  std::string message;                                      // the kernel's \xNN escapes decoded, made valid UTF-8
  std::vector<std::pair<std::string, std::string>> fields;  // SUBSYSTEM=pci, DEVICE=+pci:0000:00:1c.5
  bool complete = true;                                     // false when the record ended before its message's newline
};

// Reads one record as one read() of /dev/kmsg returns it. Fails with the reason
// when the header is not "number,number,number,flags;".
Result<KernelRecord> parse_kernel_record(std::string_view bytes);

// What a message line says, when it is one of the hardware's errors.
struct LineMatch {
  ErrorKind kind = ErrorKind::processor;
  ErrorSeverity severity = ErrorSeverity::warning;
  ErrorComponent component;
  // An event of its own; a detail that completes the event before it (a machine
  // check's "PROCESSOR ... APIC 4" line, a firmware record's "DIMM location");
  // or a summary that counts only when no event of its kind with details came
  // in the same reading ("Machine check events logged", "AER: Corrected error
  // received").
  enum class Role { event, detail, summary } role = Role::event;
  std::optional<std::uint32_t> record;  // the firmware-first record number of "{3}[Hardware Error]:"
  bool severity_known = true;           // false for a detail that does not say
  std::uint64_t count = 1;              // EDAC's "3 CE ...": errors the line stands for
};

std::optional<LineMatch> classify_kernel_line(std::string_view message);

// The events of successive kernel log records, read one batch at a time (a
// sample): details join their event, summaries go when their event came in the
// same batch, and a gap in the sequence numbers counts as lost records.
class KernelLogEvents {
 public:
  // `first_sequence` is the record the reading starts at, when known (the log's
  // end at the start).
  explicit KernelLogEvents(std::optional<std::uint64_t> first_sequence = std::nullopt);

  void add(const KernelRecord &record);
  // A read that failed with EPIPE: records were overwritten before they were
  // read. The next record's sequence number says how many.
  void overrun() { ++overruns_; }
  // This batch's events, in the log's order; the next add() starts a new batch.
  std::vector<HardwareEvent> take();

  std::uint64_t lost_records() const { return lost_; }
  std::uint64_t overruns() const { return overruns_; }

 private:
  struct Pending {
    HardwareEvent event;
    LineMatch::Role role;
    std::optional<std::uint32_t> record;
  };
  std::vector<Pending> batch_;
  std::optional<std::uint64_t> next_sequence_;
  std::uint64_t lost_ = 0;
  std::uint64_t overruns_ = 0;
};

// The first PCI address "dddd:bb:dd.f" in `text` (lower case), or empty.
std::string find_pci_address(std::string_view text);

// ---- Counters (/sys) ----

struct EdacModule {
  std::string name;   // "dimm0", "rank3"
  std::string label;  // dimm_label, or empty
  std::optional<std::uint64_t> ce, ue;
  bool operator==(const EdacModule &) const = default;
};
struct EdacController {
  std::string name;  // "mc0"
  std::optional<std::uint64_t> ce, ue;
  std::vector<EdacModule> modules;
  bool operator==(const EdacController &) const = default;
};
struct AerDevice {
  std::string address;  // "0000:00:1c.5"
  std::optional<std::uint64_t> correctable, nonfatal, fatal;
  bool operator==(const AerDevice &) const = default;
};
struct ErrorCounters {
  std::vector<EdacController> controllers;
  std::vector<AerDevice> devices;
  bool operator==(const ErrorCounters &) const = default;
};

// A counter file's number ("12\n"); nothing for anything else.
std::optional<std::uint64_t> parse_counter(std::string_view text);
// The TOTAL_ERR_* line of an aer_dev_* file; nothing when there is none.
std::optional<std::uint64_t> parse_aer_total(std::string_view text);

// What rose between two readings. A controller or device that appeared since,
// or a counter that went down (a driver reloaded), starts a new baseline
// without an event.
std::vector<HardwareEvent> counter_rises(const ErrorCounters &before, const ErrorCounters &after);

// ---- Windows System log ----

struct WindowsEvent {
  std::string provider;
  std::uint32_t id = 0;
  std::uint32_t level = 0;
  std::uint64_t record = 0;
  std::optional<std::int64_t> unix_ms;
  std::vector<std::pair<std::string, std::string>> data;  // <Data Name='ApicId'>2</Data>; unnamed ones as ""
};

// Reads one event as EvtRender(EvtRenderEventXml) gives it. Strict and bounded:
// malformed XML or a missing System part fails with the reason.
Result<WindowsEvent> parse_event_xml(std::string_view xml);

// The hardware error an event is: WHEA-Logger 16/17 (PCIe), 18/19 (processor),
// 46/47 (memory), 1 and 20 (fatal records), Display 4101 (the graphics driver
// stopped responding), the disk and NVMe drivers' errors. Nothing for any other
// event.
std::optional<HardwareEvent> classify_windows_event(const WindowsEvent &event);

// "2024-03-05T10:15:42.1234567Z" as milliseconds since 1970; nothing when it is
// not that form.
std::optional<std::int64_t> parse_system_time(std::string_view text);

// The hardware errors among what the system kept across a restart: the kernel log lines of a
// pstore file ("<4>[ 1234.567890] mce: ...", source "pstore", dated by the file) and the System
// log's events (source "event_log").
std::vector<HardwareEvent> events_across_restart(const platform::KeptAcrossRestart& kept);

// ---- The watch ----

// The counters of a reading, from the files by their paths ("sys/devices/system/edac/mc/mc0/ce_count",
// "sys/bus/pci/devices/0000:00:1c.5/aer_dev_correctable").
ErrorCounters counters_from_files(const std::vector<platform::CounterFile> &files);

// Watches the hardware's error reports from its construction (the baseline) on: each sample
// gives what is new since the previous one, every event dated, named and with its PCI device's
// name. A counter rise that the kernel log already told is not counted twice: a rise waits one
// sample for its line, and finish() gives what still waits.
class ErrorWatch {
 public:
  explicit ErrorWatch(std::unique_ptr<platform::HardwareErrorSources> sources);

  std::vector<HardwareEvent> sample();
  // The last sample, at the end of a test.
  std::vector<HardwareEvent> finish();

  // Every event since the start, in the order they came.
  const std::vector<HardwareEvent> &events() const { return events_; }
  const std::vector<platform::ErrorSourceState> &sources() const { return sources_; }
  std::uint64_t lost_records() const { return log_.lost_records(); }

  // The events that name one of `processors` (logical processor numbers) or `apic_ids`, dated
  // at or after `since_unix_ms` (an event without a date counts).
  std::vector<HardwareEvent> events_of_processors(std::span<const std::uint32_t> processors,
                                                  std::span<const std::uint32_t> apic_ids,
                                                  std::int64_t since_unix_ms) const;

 private:
  std::vector<HardwareEvent> take(bool flush);
  std::vector<HardwareEvent> keep(std::vector<HardwareEvent> found);
  static constexpr std::size_t distinct_events = 256;
  void name_pci_device(HardwareEvent &event);

  std::unique_ptr<platform::HardwareErrorSources> sources_reader_;
  KernelLogEvents log_;
  std::optional<ErrorCounters> counters_;
  std::vector<HardwareEvent> waiting_;           // counter rises waiting one sample for their log line
  std::map<std::string, std::uint64_t> logged_;  // log counts not yet matched by a counter rise
  std::map<std::string, std::string> pci_names_;
  std::map<std::string, std::string> counter_texts_;  // every counter file's last text
  std::vector<HardwareEvent> pending_;                // read while constructing, given by the first sample
  std::vector<HardwareEvent> events_;
  std::vector<platform::ErrorSourceState> sources_;
};

}  // namespace zirtavo::hardware
