// Which kernel log lines are the hardware's errors, in the forms the kernel's
// drivers print them: the machine-check handler and AMD's decoder,
// firmware-first (APEI GHES / CPER) records, EDAC, PCIe AER, the GPU drivers
// (amdgpu, i915, nouveau, NVIDIA's Xid), the block layer, NVMe and libata, and
// the thermal throttling notices.

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "hardware/error_records.hpp"

namespace zirtavo::hardware {
namespace {

using Role = LineMatch::Role;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view after(std::string_view text, std::string_view part) {
  const auto at = text.find(part);
  return at == std::string_view::npos ? std::string_view() : text.substr(at + part.size());
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// The decimal number at the start of `text`.
std::optional<std::uint32_t> leading_number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> leading_hex(std::string_view text) {
  if (text.substr(0, 2) == "0x") text.remove_prefix(2);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The word of `text` that starts right after `part`, up to a space, a comma or
// a colon.
std::string word_after(std::string_view text, std::string_view part) {
  const auto rest = after(text, part);
  const auto end = rest.find_first_of(" ,:;()");
  return std::string(rest.substr(0, end));
}

// "CPU3: ..." or "CPU 3: ..." at `at`.
std::optional<std::uint32_t> processor_after(std::string_view text, std::string_view part) {
  auto rest = after(text, part);
  if (rest.data() == nullptr) return std::nullopt;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return leading_number(rest);
}

LineMatch make(ErrorKind kind, ErrorSeverity severity, Role role = Role::event) {
  LineMatch match;
  match.kind = kind;
  match.severity = severity;
  match.role = role;
  return match;
}

LineMatch detail(ErrorKind kind) {
  auto match = make(kind, ErrorSeverity::warning, Role::detail);
  match.severity_known = false;
  return match;
}

// The severity a machine-check bank's status word says: UC (bit 61)
// uncorrected, with PCC (bit 57, processor context corrupt) fatal.
ErrorSeverity status_severity(std::uint64_t status) {
  const bool uncorrected = (status >> 61) & 1;
  const bool context_corrupt = (status >> 57) & 1;
  if (uncorrected && context_corrupt) return ErrorSeverity::fatal;
  if (uncorrected) return ErrorSeverity::uncorrected;
  return ErrorSeverity::corrected;
}

// Lines of the x86 machine-check handler and of AMD's decoder, after "[Hardware
// Error]: ".
std::optional<LineMatch> machine_check(std::string_view body) {
  if (body.starts_with("Machine check events logged"))
    return make(ErrorKind::processor, ErrorSeverity::corrected, Role::summary);
  if (body.starts_with("CPU ") && has(body, ": Machine Check")) {
    // "CPU 2: Machine Check: 0 Bank 7: cc00008000010090" (", Exception" when
    // MCIP was set)
    auto match = make(ErrorKind::processor, ErrorSeverity::corrected);
    match.component.processor = processor_after(body, "CPU ");
    match.component.bank = processor_after(body, "Bank ");
    const auto status = leading_hex(trimmed(after(after(body, "Bank "), ":")));
    if (status) match.severity = status_severity(*status);
    return match;
  }
  if (body.starts_with("CPU:") && has(body, "_STATUS[")) {
    // AMD's decoder: "CPU:0 (17:71:0)
    // MC27_STATUS[-|CE|MiscV|-|-|-|SyndV|-|-|-]: 0x982000000002080b"
    auto match = make(ErrorKind::processor, ErrorSeverity::corrected);
    match.component.processor = leading_number(body.substr(4));
    match.component.bank = leading_number(after(body, " MC"));
    const auto flags = after(body, "_STATUS[");
    const auto close = flags.find(']');
    std::string list = "|";
    list += flags.substr(0, close);
    list += '|';
    if (has(list, "|UE|") || has(list, "|Deferred|")) match.severity = ErrorSeverity::uncorrected;
    if (has(list, "|PCC|")) match.severity = ErrorSeverity::fatal;
    return match;
  }
  if (body.starts_with("PROCESSOR ") && has(body, " APIC ")) {
    // "PROCESSOR 0:906ea TIME 1559210000 SOCKET 0 APIC 4 microcode b4"
    auto match = detail(ErrorKind::processor);
    match.component.apic_id = leading_hex(after(body, " APIC "));
    return match;
  }
  if (body.starts_with("Machine check: ")) return make(ErrorKind::processor, ErrorSeverity::fatal);
  return detail(ErrorKind::processor);
}

// Firmware-first records (cper.c / ghes.c), after "[Hardware Error]:"; `record`
// is the
// "{N}" number, when printed.
std::optional<LineMatch> firmware_record(std::string_view body, std::optional<std::uint32_t> record) {
  LineMatch match;
  if (body.starts_with("Hardware error from APEI Generic Hardware Error Source")) {
    match = make(ErrorKind::processor, ErrorSeverity::warning);
  } else {
    match = detail(ErrorKind::processor);
    const auto severity_word = [](std::string_view word) -> std::optional<ErrorSeverity> {
      if (word.starts_with("corrected")) return ErrorSeverity::corrected;
      if (word.starts_with("recoverable")) return ErrorSeverity::uncorrected;
      if (word.starts_with("fatal")) return ErrorSeverity::fatal;
      return std::nullopt;
    };
    std::optional<ErrorSeverity> severity;
    if (body.starts_with("event severity: ")) severity = severity_word(after(body, "event severity: "));
    if (body.starts_with("Error ") && has(body, ", type: ")) severity = severity_word(after(body, ", type: "));
    if (body.starts_with("It has been corrected by h/w")) severity = ErrorSeverity::corrected;
    if (severity) {
      match.severity = *severity;
      match.severity_known = true;
    }
    if (body.starts_with("section_type: ")) {
      const auto type = after(body, "section_type: ");
      if (has(type, "memory error")) match.kind = ErrorKind::memory;
      if (has(type, "PCIe error")) match.kind = ErrorKind::pcie;
    }
    if (body.starts_with("DIMM location: "))
      match.component.memory_module = std::string(trimmed(after(body, "DIMM location: ")));
    if (body.starts_with("device_id: ")) match.component.pci_address = find_pci_address(body);
  }
  // Unnumbered records (older kernels) still belong together: they share one
  // number.
  match.record = record.value_or(0xFFFFFFFFu);
  return match;
}

// "EDAC MC0: 1 CE memory read error on CPU_SrcID#0_MC#0_Chan#1_DIMM#0
// (channel:1 slot:0 ...)" and the older "EDAC MC0: CE page 0x0, offset 0x0,
// grain 0, syndrome 0xd2, row 0, channel 1, label \"DIMM_A2\": i82975x CE".
std::optional<LineMatch> edac(std::string_view message) {
  const auto controller = leading_number(after(message, "EDAC MC"));
  auto body = trimmed(after(message, ": "));
  if (!controller || body.empty()) return std::nullopt;
  const auto count = leading_number(body);
  if (count) body = trimmed(body.substr(body.find(' ') == std::string_view::npos ? body.size() : body.find(' ')));
  ErrorSeverity severity;
  if (body.starts_with("CE ") || body == "CE") {
    severity = ErrorSeverity::corrected;
  } else if (body.starts_with("UE ") || body == "UE") {
    severity = ErrorSeverity::uncorrected;
  } else {
    return std::nullopt;
  }
  auto match = make(ErrorKind::memory, severity);
  match.count = std::max<std::uint64_t>(count.value_or(1), 1);  // "0 CE" still tells of one
  match.component.memory_controller = "mc" + std::to_string(*controller);
  if (has(body, "label \"")) {
    const auto label = after(body, "label \"");
    match.component.memory_module = std::string(label.substr(0, label.find('"')));
  } else if (has(body, " on ")) {
    const auto label = after(body, " on ");
    match.component.memory_module = std::string(trimmed(label.substr(0, label.find(" ("))));
  }
  if (match.component.memory_module == "unknown memory") match.component.memory_module.clear();
  return match;
}

// The PCI address "0000:00:1c.5" of an old "id=00e5" requester (bus << 8 |
// device << 3 | function).
std::string requester_address(std::string_view id_text, std::string_view domain_from) {
  const auto id = leading_hex(id_text);
  if (!id || *id > 0xFFFF) return {};
  const auto port = find_pci_address(domain_from);
  const std::string domain = port.empty() ? "0000" : port.substr(0, 4);
  static constexpr char digits[] = "0123456789abcdef";
  const unsigned bus = static_cast<unsigned>(*id >> 8), device = static_cast<unsigned>((*id >> 3) & 0x1F),
                 function = static_cast<unsigned>(*id & 7);
  std::string address = domain + ":";
  address += digits[bus >> 4];
  address += digits[bus & 15];
  address += ':';
  address += digits[device >> 4];
  address += digits[device & 15];
  address += '.';
  address += digits[function];
  return address;
}

// "pcieport 0000:00:1c.5:    [ 0] RxErr": one bit of an AER status register, by
// its name.
bool bit_name_line(std::string_view message) {
  const auto address = find_pci_address(message);
  if (address.empty()) return false;
  auto rest = trimmed(after(message, address + ":"));
  if (rest.starts_with("AER:")) rest = trimmed(rest.substr(4));
  // "[ 0]" to "[31]": the bit's number.
  return rest.size() > 4 && rest[0] == '[' && (rest[1] == ' ' || (rest[1] >= '0' && rest[1] <= '9')) &&
         rest[2] >= '0' && rest[2] <= '9' && rest[3] == ']';
}

std::optional<LineMatch> aer(std::string_view message) {
  if (has(message, "PCIe Bus Error: severity=")) {
    const auto severity = after(message, "severity=");
    auto match = make(ErrorKind::pcie, ErrorSeverity::corrected);
    if (has(severity.substr(0, 30), "Non-Fatal"))
      match.severity = ErrorSeverity::uncorrected;
    else if (severity.starts_with("Uncorrect") && has(severity.substr(0, 30), "Fatal"))
      match.severity = ErrorSeverity::fatal;
    match.component.pci_address = find_pci_address(message);
    if (has(message, "id=")) {
      const auto from_id = requester_address(after(message, "id="), message);
      if (!from_id.empty()) match.component.pci_address = from_id;
    }
    return match;
  }
  if (has(message, "AER: ") && has(message, " received")) {
    // "AER: Corrected error received: 0000:03:00.0", "AER: Uncorrected (Fatal)
    // error received: ...", "AER: Correctable error message received from
    // 0000:00:1c.0", "... received: id=00e5"
    const auto what = after(message, "AER: ");
    auto match = make(ErrorKind::pcie, ErrorSeverity::corrected, Role::summary);
    if (has(what, "Non-Fatal"))
      match.severity = ErrorSeverity::uncorrected;
    else if (what.starts_with("Uncorrect") || has(what, "Fatal"))
      match.severity = ErrorSeverity::fatal;
    const auto source = after(what, " received");
    match.component.pci_address = find_pci_address(source);
    if (match.component.pci_address.empty() && has(source, "id="))
      match.component.pci_address = requester_address(after(source, "id="), message);
    if (match.component.pci_address.empty()) match.component.pci_address = find_pci_address(message);
    return match;
  }
  // "pcieport 0000:00:1c.5:   device [8086:a114] error
  // status/mask=00000001/00002000", "pcieport 0000:00:1c.5:    [ 0] RxErr",
  // "AER:   [ 0] RxErr"
  if (has(message, "error status/mask=") || has(message, "Error of this Agent is reported first") ||
      bit_name_line(message))
    return detail(ErrorKind::pcie);
  return std::nullopt;
}

ErrorSeverity xid_severity(std::uint32_t xid) {
  switch (xid) {
    case 79:  // fallen off the bus
    case 74:  // NVLink
    case 119:
    case 120:  // GSP
      return ErrorSeverity::fatal;
    case 63:
    case 64:  // ECC page retirement
    case 92:  // high single-bit ECC rate
    case 94:  // contained ECC error
      return ErrorSeverity::corrected;
    default:
      return ErrorSeverity::uncorrected;
  }
}

std::optional<LineMatch> gpu(std::string_view message) {
  if (message.starts_with("NVRM: Xid (")) {
    // "NVRM: Xid (PCI:0000:01:00): 79, pid=1234, GPU has fallen off the bus."
    const auto inside = after(message, "(PCI:");
    const auto code = leading_number(trimmed(after(message, "): ")));
    auto match = make(ErrorKind::gpu, code ? xid_severity(*code) : ErrorSeverity::uncorrected);
    match.component.gpu = "nvidia";
    // The device as "domain:bus:device"; its function is 0.
    const auto close = inside.find(')');
    if (close != std::string_view::npos)
      match.component.pci_address = find_pci_address(std::string(inside.substr(0, close)) + ".0");
    return match;
  }
  const bool amdgpu = has(message, "amdgpu");
  if (amdgpu && has(message, "ring ") && has(message, " timeout")) {
    // "[drm:amdgpu_job_timedout [amdgpu]] *ERROR* ring gfx timeout, signaled
    // seq=6286, emitted seq=6288"
    auto match = make(ErrorKind::gpu, ErrorSeverity::uncorrected);
    match.component.gpu = "amdgpu";
    match.component.pci_address = find_pci_address(message);
    return match;
  }
  if (amdgpu && (has(message, "GPU reset begin") || has(message, "GPU recovery"))) {
    auto match = make(ErrorKind::gpu, ErrorSeverity::uncorrected, Role::summary);
    match.component.gpu = "amdgpu";
    match.component.pci_address = find_pci_address(message);
    return match;
  }
  if (amdgpu && (has(message, "GPU reset(") || has(message, "GPU reset ")) && has(message, "failed")) {
    auto match = make(ErrorKind::gpu, ErrorSeverity::fatal);
    match.component.gpu = "amdgpu";
    match.component.pci_address = find_pci_address(message);
    return match;
  }
  if (has(message, "GPU HANG: ecode")) {
    // "i915 0000:00:02.0: [drm] GPU HANG: ecode 9:1:85dffffb, in Xorg [1234]"
    auto match = make(ErrorKind::gpu, ErrorSeverity::uncorrected);
    match.component.gpu = "i915";
    match.component.pci_address = find_pci_address(message);
    return match;
  }
  if (message.starts_with("nouveau ") && (has(message, ": fifo: fault ") || has(message, ": gr: TRAP") ||
                                          has(message, ": fifo: SCHED_ERROR") || has(message, ": mmu: fault"))) {
    // "nouveau 0000:01:00.0: fifo: fault 00 [READ] at 0000000000bd3000 engine
    // 00 [GR] client 0f ..."
    auto match = make(ErrorKind::gpu, ErrorSeverity::uncorrected);
    match.component.gpu = "nouveau";
    match.component.pci_address = find_pci_address(message);
    return match;
  }
  return std::nullopt;
}

std::optional<LineMatch> disk(std::string_view message) {
  if (has(message, "I/O error, dev ")) {
    // "blk_update_request: I/O error, dev sda, sector 123456 op 0x0:(READ)
    // flags 0x0 phys_seg 1 prio class 0"
    auto match = make(ErrorKind::disk, ErrorSeverity::uncorrected);
    match.component.disk = word_after(message, "I/O error, dev ");
    return match;
  }
  if (has(message, "Buffer I/O error on dev ")) {
    auto match = make(ErrorKind::disk, ErrorSeverity::uncorrected, Role::summary);
    match.component.disk = word_after(message, "Buffer I/O error on dev ");
    return match;
  }
  if (message.starts_with("nvme nvme")) {
    const auto name = word_after(message, "nvme ");
    std::optional<LineMatch> match;
    if (has(message, " QID ") && has(message, "timeout, aborting"))
      match = make(ErrorKind::disk, ErrorSeverity::warning);
    else if (has(message, "timeout, reset controller") || has(message, "controller is down; will reset"))
      match = make(ErrorKind::disk, ErrorSeverity::uncorrected);
    else if (has(message, "Removing after probe failure") || has(message, "Device not ready; aborting reset"))
      match = make(ErrorKind::disk, ErrorSeverity::fatal);
    if (match) match->component.disk = name;
    return match;
  }
  if (message.starts_with("ata")) {
    // "ata1.00: failed command: READ FPDMA QUEUED", "ata1.00: exception Emask
    // 0x0 SAct 0x0 ..."
    const auto colon = message.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string port(message.substr(0, colon));
    if (port.find(' ') != std::string::npos) return std::nullopt;
    const auto rest = message.substr(colon + 2);
    std::optional<LineMatch> match;
    if (rest.starts_with("failed command: "))
      match = make(ErrorKind::disk, ErrorSeverity::uncorrected);
    else if (rest.starts_with("exception Emask "))
      match = make(ErrorKind::disk, ErrorSeverity::uncorrected, Role::summary);
    else if (rest.starts_with("error: {") || rest.starts_with("SError: {") || rest.starts_with("status: {"))
      match = detail(ErrorKind::disk);
    if (match) match->component.disk = port;
    return match;
  }
  return std::nullopt;
}

std::optional<LineMatch> thermal(std::string_view message) {
  if (has(message, "temperature above threshold") || has(message, "temperature is above threshold")) {
    // "mce: CPU0: Core temperature above threshold, cpu clock throttled (total
    // events = 1)"
    auto match = make(ErrorKind::thermal, ErrorSeverity::warning);
    match.component.processor = processor_after(message, "CPU");
    return match;
  }
  if (has(message, "critical temperature reached")) return make(ErrorKind::thermal, ErrorSeverity::fatal);
  return std::nullopt;
}

}  // namespace

std::optional<LineMatch> classify_kernel_line(std::string_view message) {
  message = trimmed(message);
  // "{3}[Hardware Error]: ..." — the number of a firmware-first record.
  std::optional<std::uint32_t> record;
  std::string_view text = message;
  if (text.starts_with("{")) {
    record = leading_number(text.substr(1));
    const auto close = text.find('}');
    if (record && close != std::string_view::npos) text = text.substr(close + 1);
  }
  if (text.starts_with("Kernel panic - not syncing: ") &&
      (has(text, "machine check") || has(text, "Machine check") || has(text, "MCE")))
    return make(ErrorKind::processor, ErrorSeverity::fatal, Role::summary);  // after the check's own lines
  if (has(text, "[Hardware Error]:")) {
    const auto body = trimmed(after(text, "[Hardware Error]:"));
    if (text.starts_with("mce: ") || text.starts_with("[Hardware Error]: CPU") || body.starts_with("CPU:") ||
        body.starts_with("Machine check events logged") || body.starts_with("Machine check: ")) {
      if (!record) return machine_check(body);
    }
    if (body.starts_with("Hardware error from APEI") || record || body.starts_with("event severity:") ||
        body.starts_with("section_type:") || body.starts_with("DIMM location:") || body.starts_with("device_id:") ||
        body.starts_with("It has been corrected by h/w") || body.starts_with("physical_address:") ||
        (body.starts_with("Error ") && has(body, ", type: ")))
      return firmware_record(body, record);
    return machine_check(body);
  }
  if (text.starts_with("EDAC MC")) return edac(text);
  if (text.starts_with("EDAC ") && has(text, " MC") && has(text, ": ")) {
    // "EDAC skx MC2: HANDLING MCE MEMORY ERROR": the driver's note before its
    // "EDAC MC" line.
    return std::nullopt;
  }
  if (auto found = aer(text)) return found;
  if (auto found = gpu(text)) return found;
  if (auto found = disk(text)) return found;
  return thermal(text);
}

std::string_view severity_name(ErrorSeverity severity) {
  switch (severity) {
    case ErrorSeverity::corrected:
      return "corrected";
    case ErrorSeverity::uncorrected:
      return "uncorrected";
    case ErrorSeverity::fatal:
      return "fatal";
    case ErrorSeverity::warning:
      return "warning";
  }
  return "warning";
}

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::processor:
      return "processor";
    case ErrorKind::memory:
      return "memory";
    case ErrorKind::pcie:
      return "pcie";
    case ErrorKind::gpu:
      return "gpu";
    case ErrorKind::disk:
      return "disk";
    case ErrorKind::thermal:
      return "thermal";
  }
  return "processor";
}

std::optional<ErrorSeverity> severity_from_name(std::string_view name) {
  for (auto each : {ErrorSeverity::corrected, ErrorSeverity::uncorrected, ErrorSeverity::fatal, ErrorSeverity::warning})
    if (severity_name(each) == name) return each;
  return std::nullopt;
}

std::optional<ErrorKind> kind_from_name(std::string_view name) {
  for (auto each :
       {ErrorKind::processor, ErrorKind::memory, ErrorKind::pcie, ErrorKind::gpu, ErrorKind::disk, ErrorKind::thermal})
    if (kind_name(each) == name) return each;
  return std::nullopt;
}

int severity_rank(ErrorSeverity severity) {
  switch (severity) {
    case ErrorSeverity::warning:
      return 0;
    case ErrorSeverity::corrected:
      return 1;
    case ErrorSeverity::uncorrected:
      return 2;
    case ErrorSeverity::fatal:
      return 3;
  }
  return 0;
}

}  // namespace zirtavo::hardware
