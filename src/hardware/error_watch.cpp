// The watch over the hardware's error reports: the platform's raw readings turned into dated,
// named events, each told once whether the kernel log, a counter or both saw it.

#include <algorithm>
#include <chrono>
#include <string>

#include "core/json_text.hpp"
#include "hardware/error_records.hpp"

namespace zirtavo::hardware {
namespace {

// What ties a counter's rise to the log line that told the same errors.
std::string match_key(const HardwareEvent& event) {
  if (event.kind == ErrorKind::memory && !event.component.memory_controller.empty())
    return "memory|" + event.component.memory_controller + "|" + std::string(severity_name(event.severity));
  if (event.kind == ErrorKind::pcie && !event.component.pci_address.empty())
    return "pcie|" + event.component.pci_address + "|" + std::string(severity_name(event.severity));
  return {};
}

// "sys/devices/system/edac/mc/mc0/dimm1/dimm_ce_count" split at its slashes.
std::vector<std::string> parts(const std::string& path) {
  std::vector<std::string> split;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    split.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return split;
}

}  // namespace

ErrorCounters counters_from_files(const std::vector<platform::CounterFile>& files) {
  ErrorCounters counters;
  // The files come directory by directory: the last entry is nearly always the one wanted.
  const auto controller = [&](const std::string& name) -> EdacController& {
    if (!counters.controllers.empty() && counters.controllers.back().name == name) return counters.controllers.back();
    for (auto& each : counters.controllers)
      if (each.name == name) return each;
    counters.controllers.push_back({name, {}, {}, {}});
    return counters.controllers.back();
  };
  const auto device = [&](const std::string& address) -> AerDevice& {
    if (!counters.devices.empty() && counters.devices.back().address == address) return counters.devices.back();
    for (auto& each : counters.devices)
      if (each.address == address) return each;
    counters.devices.push_back({address, {}, {}, {}});
    return counters.devices.back();
  };
  for (const auto& file : files) {
    const auto path = parts(file.path);
    // sys devices system edac mc <mcN> [<module>] <file>
    if (path.size() >= 7 && path[0] == "sys" && path[3] == "edac" && path[4] == "mc") {
      auto& mc = controller(path[5]);
      if (path.size() == 7) {
        if (path[6] == "ce_count") mc.ce = parse_counter(file.text);
        if (path[6] == "ue_count") mc.ue = parse_counter(file.text);
      } else if (path.size() == 8) {
        EdacModule* module = nullptr;
        for (auto& each : mc.modules)
          if (each.name == path[6]) module = &each;
        if (!module) {
          mc.modules.push_back({path[6], {}, {}, {}});
          module = &mc.modules.back();
        }
        if (path[7] == "dimm_ce_count") module->ce = parse_counter(file.text);
        if (path[7] == "dimm_ue_count") module->ue = parse_counter(file.text);
        if (path[7] == "dimm_label") {
          std::string label = file.text;
          while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
          module->label = label.size() <= 64 ? label : label.substr(0, 64);
        }
      }
    }
    // sys bus pci devices <address> <file>
    if (path.size() == 6 && path[0] == "sys" && path[1] == "bus" && path[2] == "pci") {
      auto& aer = device(path[4]);
      if (path[5] == "aer_dev_correctable") aer.correctable = parse_aer_total(file.text);
      if (path[5] == "aer_dev_nonfatal") aer.nonfatal = parse_aer_total(file.text);
      if (path[5] == "aer_dev_fatal") aer.fatal = parse_aer_total(file.text);
    }
  }
  return counters;
}

ErrorWatch::ErrorWatch(std::unique_ptr<platform::HardwareErrorSources> sources) : sources_reader_(std::move(sources)) {
  pending_ = take(false);
}

std::vector<HardwareEvent> ErrorWatch::sample() {
  auto found = std::exchange(pending_, {});
  auto more = take(false);
  found.insert(found.end(), more.begin(), more.end());
  return found;
}

std::vector<HardwareEvent> ErrorWatch::finish() {
  auto found = std::exchange(pending_, {});
  auto more = take(true);
  found.insert(found.end(), more.begin(), more.end());
  return found;
}

void ErrorWatch::name_pci_device(HardwareEvent& event) {
  if (event.component.pci_address.empty() || !event.component.pci_name.empty()) return;
  auto known = pci_names_.find(event.component.pci_address);
  if (known == pci_names_.end())
    known =
        pci_names_.emplace(event.component.pci_address, sources_reader_->pci_name(event.component.pci_address)).first;
  event.component.pci_name = known->second;
}

std::vector<HardwareEvent> ErrorWatch::take(bool flush) {
  const auto reading = sources_reader_->read(flush || !counters_);
  sources_ = reading.sources;
  std::vector<HardwareEvent> found;

  // The kernel log's records, dated from the system's start.
  for (std::uint64_t i = 0; i < reading.kernel_overruns; ++i) log_.overrun();
  for (const auto& bytes : reading.kernel_records) {
    const auto record = parse_kernel_record(bytes);
    if (record) log_.add(*record);
  }
  for (auto& event : log_.take()) {
    if (reading.boot_unix_ms && event.boot_us)
      event.unix_ms = *reading.boot_unix_ms + static_cast<std::int64_t>(*event.boot_us / 1000);
    const auto key = match_key(event);
    if (!key.empty()) logged_[key] += event.count;
    found.push_back(std::move(event));
  }

  // Windows: the System log's events.
  for (const auto& xml : reading.events_xml) {
    const auto parsed = parse_event_xml(xml);
    if (!parsed) continue;
    if (auto event = classify_windows_event(*parsed)) found.push_back(std::move(*event));
  }

  // Counter rises: what the log already told is matched off; the rest waits one sample for
  // its line (the kernel prints some lines just before it counts, others just after).
  const auto consume = [this](HardwareEvent& event) {
    const auto key = match_key(event);
    if (key.empty()) return;
    auto credit = logged_.find(key);
    if (credit == logged_.end()) return;
    const auto used = std::min(credit->second, event.count);
    credit->second -= used;
    event.count -= used;
  };
  for (auto& event : std::exchange(waiting_, {})) {
    consume(event);
    if (event.count > 0) found.push_back(std::move(event));
  }
  if (reading.counters_read) {
    // A file not read this time keeps the text it had.
    for (const auto& file : reading.counters) counter_texts_[file.path] = file.text;
    std::vector<platform::CounterFile> all;
    all.reserve(counter_texts_.size());
    for (const auto& [path, text] : counter_texts_) all.push_back({path, text});
    auto now = counters_from_files(all);
    if (counters_) {
      for (auto& event : counter_rises(*counters_, now)) {
        consume(event);
        if (event.count == 0) continue;
        if (flush)
          found.push_back(std::move(event));
        else
          waiting_.push_back(std::move(event));
      }
    }
    counters_ = std::move(now);
  }
  if (flush) {
    found.insert(found.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
  }

  // A counter's rise is dated when it is seen.
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (auto& event : found) {
    name_pci_device(event);
    if (!event.unix_ms) event.unix_ms = now_ms;
  }
  return keep(std::move(found));
}

namespace {

bool same_place(const HardwareEvent& a, const HardwareEvent& b) {
  return a.source == b.source && a.kind == b.kind && a.severity == b.severity && a.component == b.component;
}

}  // namespace

// A storm of errors (a PCIe link that logs thousands of corrected errors a second) must not
// grow without bound, nor write a journal line for each: within a sample, errors of the same
// part of the machine are one event with their count; past `distinct_events`, a new error adds
// to the kept event of the same part, else of the same kind and gravity, and is not told again.
std::vector<HardwareEvent> ErrorWatch::keep(std::vector<HardwareEvent> found) {
  std::vector<HardwareEvent> merged;
  for (auto& event : found) {
    auto same =
        std::find_if(merged.begin(), merged.end(), [&](const HardwareEvent& each) { return same_place(each, event); });
    if (same != merged.end()) {
      same->count += event.count;
    } else {
      merged.push_back(std::move(event));
    }
  }
  std::vector<HardwareEvent> told;
  for (auto& event : merged) {
    if (events_.size() >= distinct_events) {
      auto same = std::find_if(events_.begin(), events_.end(),
                               [&](const HardwareEvent& each) { return same_place(each, event); });
      if (same == events_.end()) {
        same = std::find_if(events_.begin(), events_.end(), [&](const HardwareEvent& each) {
          return each.kind == event.kind && each.severity == event.severity;
        });
      }
      if (same != events_.end()) {
        same->count += event.count;
        continue;
      }
    }
    events_.push_back(event);
    told.push_back(std::move(event));
  }
  return told;
}

std::vector<HardwareEvent> ErrorWatch::events_of_processors(std::span<const std::uint32_t> processors,
                                                            std::span<const std::uint32_t> apic_ids,
                                                            std::int64_t since_unix_ms) const {
  std::vector<HardwareEvent> found;
  for (const auto& event : events_) {
    if (event.unix_ms && *event.unix_ms < since_unix_ms) continue;
    const auto& component = event.component;
    const bool named =
        (component.processor &&
         std::find(processors.begin(), processors.end(), *component.processor) != processors.end()) ||
        (component.apic_id && std::find(apic_ids.begin(), apic_ids.end(), *component.apic_id) != apic_ids.end());
    if (named) found.push_back(event);
  }
  return found;
}

}  // namespace zirtavo::hardware

namespace zirtavo::hardware {

std::vector<HardwareEvent> events_across_restart(const platform::KeptAcrossRestart& kept) {
  std::vector<HardwareEvent> events;
  for (const auto& record : kept.records) {
    if (record.text.starts_with("<Event")) {
      const auto parsed = parse_event_xml(record.text);
      if (!parsed) continue;
      if (auto event = classify_windows_event(*parsed)) events.push_back(std::move(*event));
      continue;
    }
    // A pstore dump: the kernel log's last lines, each "<level>[seconds.micros] message" after a
    // header line such as "Panic#1 Part1".
    KernelLogEvents log;
    std::string_view text = record.text;
    std::uint64_t sequence = 0;
    while (!text.empty()) {
      const auto end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      if (line.size() > 3 && line[0] == '<' && line[2] == '>') line.remove_prefix(3);
      if (line.starts_with("[")) {
        const auto close = line.find("] ");
        if (close == std::string_view::npos) continue;
        line.remove_prefix(close + 2);
      }
      KernelRecord made;
      made.sequence = sequence++;
      made.message = json::valid_utf8(line);
      log.add(made);
    }
    for (auto& event : log.take()) {
      event.source = "pstore";
      event.boot_us.reset();
      event.unix_ms = record.unix_ms;
      events.push_back(std::move(event));
    }
  }
  return events;
}

}  // namespace zirtavo::hardware
