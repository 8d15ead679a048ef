// The EDAC and PCIe AER counters as /sys shows them, and what rose between two
// readings: a rise is an event even when the kernel log line that went with it
// was missed.

#include <charconv>
#include <string>
#include <string_view>

#include "hardware/error_records.hpp"

namespace zirtavo::hardware {
namespace {

// Reads counter texts into numbers and turns the difference between two readings into events. An
// unreadable text becomes an empty optional, and a rise needs both values and a strictly larger
// second one, so a missing, equal or lowered counter yields no event and the subtraction cannot
// wrap. counter_rises pairs the entries of both readings by name or address and reports memory
// first, then PCIe devices.
std::optional<std::uint64_t> rise(const std::optional<std::uint64_t> &before,
                                  const std::optional<std::uint64_t> &after) {
  if (!before || !after || *after <= *before) return std::nullopt;
  return *after - *before;
}

// Leaves the component, the line and both times unset; the callers fill in the first two.
HardwareEvent counter_event(std::string source, ErrorKind kind, ErrorSeverity severity, std::uint64_t count) {
  HardwareEvent event;
  event.source = std::move(source);
  event.kind = kind;
  event.severity = severity;
  event.count = count;
  return event;
}

// The first entry of that name, or null. The pointer reaches into the caller's list and holds only
// while that list is unchanged.
template <class T>
const T *named(const std::vector<T> &list, const std::string &name) {
  for (const auto &each : list)
    if (each.name == name) return &each;
  return nullptr;
}

}  // namespace

// The whole text must be one decimal number once trailing newlines and spaces are gone: "12\n"
// gives 12, while "", "-1", "12 3" and a value above 64 bits give nothing.
std::optional<std::uint64_t> parse_counter(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_aer_total(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    // The last line may lack a newline. Without this case npos + 1 would wrap to 0 and the loop
    // would read the same text forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with("TOTAL_ERR_")) continue;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    // The first total line decides: "TOTAL_ERR_COR 7" gives 7, and an unreadable number there ends
    // the search with nothing.
    return parse_counter(line.substr(space + 1));
  }
  return std::nullopt;
}

std::vector<HardwareEvent> counter_rises(const ErrorCounters &before, const ErrorCounters &after) {
  std::vector<HardwareEvent> events;
  for (const auto &controller : after.controllers) {
    const auto *old = named(before.controllers, controller.name);
    if (!old) continue;
    // Member pointers let one loop body serve corrected and uncorrected counts alike.
    const struct {
      ErrorSeverity severity;
      std::optional<std::uint64_t> EdacController::*total;
      std::optional<std::uint64_t> EdacModule::*per_module;
      const char *name;
    } counters[] = {{ErrorSeverity::corrected, &EdacController::ce, &EdacModule::ce, "ce_count"},
                    {ErrorSeverity::uncorrected, &EdacController::ue, &EdacModule::ue, "ue_count"}};
    for (const auto &counter : counters) {
      // Per module where the driver counts per module; what the modules do not
      // explain goes to the controller.
      std::uint64_t explained = 0;
      // If ce_count goes from 10 to 15 and dimm0 from 2 to 5, dimm0 gets an event of 3 and the
      // controller one of 2. A module without an earlier reading adds nothing to the explained
      // part, so its errors stay with the controller.
      for (const auto &module : controller.modules) {
        const auto *old_module = named(old->modules, module.name);
        if (!old_module) continue;
        const auto risen = rise(old_module->*counter.per_module, module.*counter.per_module);
        if (!risen) continue;
        auto event = counter_event("edac", ErrorKind::memory, counter.severity, *risen);
        event.component.memory_controller = controller.name;
        event.component.memory_module = module.label.empty() ? module.name : module.label;
        // Keeps the module's own name even when a label stands in the component, so the line still
        // points to the counter.
        event.line = controller.name + "/" + module.name + "/dimm_" + counter.name + " +" + std::to_string(*risen);
        events.push_back(std::move(event));
        explained += *risen;
      }
      const auto risen = rise(old->*counter.total, controller.*counter.total);
      // The modules can account for more than the controller's own rise; the comparison keeps the
      // unsigned subtraction below from wrapping.
      if (risen && *risen > explained) {
        auto event = counter_event("edac", ErrorKind::memory, counter.severity, *risen - explained);
        event.component.memory_controller = controller.name;
        event.line = controller.name + "/" + counter.name + " +" + std::to_string(*risen - explained);
        events.push_back(std::move(event));
      }
    }
  }
  // Devices are matched by address, which named() cannot do as it compares names.
  for (const auto &device : after.devices) {
    const AerDevice *old = nullptr;
    for (const auto &each : before.devices)
      if (each.address == device.address) old = &each;
    if (!old) continue;
    const struct {
      ErrorSeverity severity;
      std::optional<std::uint64_t> AerDevice::*counter;
      const char *file;
    } counters[] = {{ErrorSeverity::corrected, &AerDevice::correctable, "aer_dev_correctable"},
                    {ErrorSeverity::uncorrected, &AerDevice::nonfatal, "aer_dev_nonfatal"},
                    {ErrorSeverity::fatal, &AerDevice::fatal, "aer_dev_fatal"}};
    for (const auto &counter : counters) {
      const auto risen = rise(old->*counter.counter, device.*counter.counter);
      if (!risen) continue;
      auto event = counter_event("aer", ErrorKind::pcie, counter.severity, *risen);
      event.component.pci_address = device.address;
      event.line = device.address + "/" + counter.file + " +" + std::to_string(*risen);
      events.push_back(std::move(event));
    }
  }
  return events;
}

}  // namespace zirtavo::hardware
