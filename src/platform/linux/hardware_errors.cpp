// The hardware's error reports on Linux: the kernel log read from its end through /dev/kmsg
// (non-blocking, one record per read, EPIPE when records were overwritten before they were
// read), and the EDAC (/sys/devices/system/edac/mc) and PCIe AER (/sys/bus/pci/devices/*)
// counter files, read on a worker within the deadline.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/detached_call.hpp"
#include "platform/hardware_errors.hpp"
#include "platform/linux/host_readers.hpp"
#include "platform/linux/system_files.hpp"

namespace zirtavo::platform {
namespace {

namespace fs = std::filesystem;
using namespace linux_files;

constexpr std::size_t max_records_per_read = 4096;
constexpr char restricted_log[] = "journal du noyau r\u00e9serv\u00e9 \u00e0 l'administrateur";
constexpr char no_edac[] = "aucun contr\u00f4leur m\u00e9moire EDAC";
constexpr char no_aer[] = "aucun p\u00e9riph\u00e9rique PCIe ne compte ses erreurs";
constexpr char not_answering[] = "ne r\u00e9pond pas dans le d\u00e9lai";

std::int64_t clock_ms(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The counter files under `root`, by their paths relative to it.
std::vector<std::string> edac_files(const fs::path& root) {
  std::vector<std::string> files;
  const std::string base = "sys/devices/system/edac/mc";
  for (const auto& controller : numbered_entries(root / base, "mc")) {
    const std::string dir = base + "/" + controller.name;
    files.push_back(dir + "/ce_count");
    files.push_back(dir + "/ue_count");
    for (const char* kind : {"dimm", "rank"}) {
      for (const auto& module : numbered_entries(root / dir, kind)) {
        const std::string module_dir = dir + "/" + module.name;
        if (!fs::exists(root / module_dir / "dimm_ce_count")) continue;
        files.push_back(module_dir + "/dimm_ce_count");
        files.push_back(module_dir + "/dimm_ue_count");
        files.push_back(module_dir + "/dimm_label");
      }
    }
  }
  return files;
}

std::vector<std::string> aer_files(const fs::path& root) {
  std::vector<std::string> files;
  const std::string base = "sys/bus/pci/devices";
  std::error_code error;
  std::vector<std::string> devices;
  for (fs::directory_iterator it(root / base, error), end; !error && it != end; it.increment(error))
    devices.push_back(it->path().filename().string());
  std::sort(devices.begin(), devices.end());
  for (const auto& device : devices) {
    const std::string dir = base + "/" + device;
    if (!fs::exists(root / dir / "aer_dev_correctable", error)) continue;
    for (const char* name : {"aer_dev_correctable", "aer_dev_nonfatal", "aer_dev_fatal"})
      files.push_back(dir + "/" + name);
    // A root port also counts every error reported to it from below.
    for (const char* name :
         {"aer_rootport_total_err_cor", "aer_rootport_total_err_nonfatal", "aer_rootport_total_err_fatal"}) {
      if (fs::exists(root / dir / name, error)) files.push_back(dir + "/" + name);
    }
  }
  return files;
}

// The counter files, held open and read again from their start (sysfs gives fresh values to a
// read at offset 0), which costs one system call per file. Past `max_held_files` a file is
// opened for each reading, so that a machine with very many devices does not hold a large share
// of the process's descriptors.
//
// Not every file is read every time: the controllers' totals and the root ports' totals are;
// a controller's modules are read when a total changed; the devices' own counters when a root
// port's total changed (an error reported natively always passes through one), and otherwise
// one eighth of them in turn, so that a count raised by the firmware is seen within eight
// readings; a full reading (the test's last) reads everything.
constexpr std::size_t max_held_files = 768;
constexpr std::size_t device_slices = 8;

class CounterFiles {
 public:
  enum class Kind { total, module, root_total, device };

  CounterFiles(fs::path root, std::vector<std::string> paths) : root_(std::move(root)) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      File file;
      file.path = std::move(paths[i]);
      const auto name = file.path.substr(file.path.rfind('/') + 1);
      file.kind = name.starts_with("dimm_")           ? Kind::module
                  : name.starts_with("aer_rootport_") ? Kind::root_total
                  : name.starts_with("aer_dev_")      ? Kind::device
                                                      : Kind::total;
      if (file.kind == Kind::device) ++devices_;
      if (i < max_held_files) file.fd = ::open((root_ / file.path).c_str(), O_RDONLY | O_CLOEXEC);
      files_.push_back(std::move(file));
    }
  }
  CounterFiles(const CounterFiles&) = delete;
  CounterFiles& operator=(const CounterFiles&) = delete;
  ~CounterFiles() {
    for (const auto& file : files_)
      if (file.fd >= 0) ::close(file.fd);
  }
  bool empty() const { return files_.empty(); }

  // Only one reading runs at a time (the sources start no other while one is under way).
  std::vector<CounterFile> read(bool everything) {
    std::vector<CounterFile> read;
    bool totals_changed = everything || first_, roots_changed = everything || first_;
    for (auto& file : files_) {
      if (file.kind != Kind::total && file.kind != Kind::root_total) continue;
      auto text = read_one(file);
      if (!text) continue;
      if (*text != file.last) (file.kind == Kind::total ? totals_changed : roots_changed) = true;
      file.last = *text;
      read.push_back({file.path, std::move(*text)});
    }
    const std::size_t slice = next_slice_;
    next_slice_ = (next_slice_ + 1) % device_slices;
    std::size_t device_index = 0;
    for (auto& file : files_) {
      bool wanted = false;
      if (file.kind == Kind::module) wanted = totals_changed;
      if (file.kind == Kind::device) wanted = roots_changed || (device_index++ / 3) % device_slices == slice;
      if (!wanted) continue;
      if (auto text = read_one(file)) read.push_back({file.path, std::move(*text)});
    }
    first_ = false;
    return read;
  }

 private:
  struct File {
    std::string path;
    Kind kind = Kind::total;
    int fd = -1;
    std::string last;
  };

  std::optional<std::string> read_one(const File& file) const {
    char buffer[4096];
    int fd = file.fd;
    const bool held = fd >= 0;
    if (!held) fd = ::open((root_ / file.path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto got = ::pread(fd, buffer, sizeof buffer, 0);
    if (!held) ::close(fd);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
  }

  fs::path root_;
  std::vector<File> files_;
  std::size_t devices_ = 0;
  std::size_t next_slice_ = 0;
  bool first_ = true;
};

// The kernel log, opened at its end.
class KernelLog {
 public:
  explicit KernelLog(const fs::path& root) {
    fd_ = ::open((root / "dev/kmsg").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      const int error = errno;
      state_.reason = error == EPERM || error == EACCES
                          ? std::string(restricted_log)
                          : "journal du noyau illisible : " + std::system_category().message(error);
      return;
    }
    ::lseek(fd_, 0, SEEK_END);
    state_.watched = true;
  }
  KernelLog(const KernelLog&) = delete;
  KernelLog& operator=(const KernelLog&) = delete;
  ~KernelLog() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The records logged since the previous call; never waits.
  void read(ErrorReading& reading) {
    if (fd_ < 0) return;
    char buffer[8192];
    for (std::size_t records = 0; records < max_records_per_read;) {
      const auto got = ::read(fd_, buffer, sizeof buffer);
      if (got > 0) {
        reading.kernel_records.emplace_back(buffer, static_cast<std::size_t>(got));
        ++records;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EPIPE) {
        ++reading.kernel_overruns;
        continue;
      }
      break;  // EAGAIN: nothing more for now
    }
  }

  const ErrorSourceState& state() const { return state_; }

 private:
  int fd_ = -1;
  ErrorSourceState state_{"kernel_log", false, {}};
};

class LinuxHardwareErrorSources final : public HardwareErrorSources {
 public:
  LinuxHardwareErrorSources(fs::path root, std::chrono::milliseconds deadline)
      : root_(std::move(root)), deadline_(deadline), log_(root_) {
    edac_.name = "edac";
    aer_.name = "aer";
    // Listing the counter files walks /sys once, within the deadline like every other read.
    auto listed = call_all_within<std::vector<std::string>>(
        {[root = root_] { return edac_files(root); }, [root = root_] { return aer_files(root); }}, deadline_);
    std::vector<std::string> files;
    if (listed[0]) {
      edac_.watched = !listed[0]->empty();
      if (!edac_.watched) edac_.reason = no_edac;
      files = std::move(*listed[0]);
    } else {
      edac_.reason = not_answering;
    }
    if (listed[1]) {
      aer_.watched = !listed[1]->empty();
      if (!aer_.watched) aer_.reason = no_aer;
      files.insert(files.end(), listed[1]->begin(), listed[1]->end());
    } else {
      aer_.reason = not_answering;
    }
    files_ = std::make_shared<CounterFiles>(root_, std::move(files));
  }

  ErrorReading read(bool everything) override {
    ErrorReading reading;
    reading.boot_unix_ms = clock_ms(CLOCK_REALTIME) - clock_ms(CLOCK_MONOTONIC);
    log_.read(reading);
    reading.counters_read = read_counter_files(reading.counters, everything);
    reading.sources = {log_.state(), edac_, aer_};
    if (!reading.counters_read) {
      for (auto* each : {&reading.sources[1], &reading.sources[2]}) {
        if (!each->watched) continue;
        each->watched = false;
        each->reason = not_answering;
      }
    }
    return reading;
  }

  std::string pci_name(const std::string& address) override {
    auto call = DetachedCall<std::string>::start([root = root_, address] { return pci_device_name(root, address); });
    if (!call) return {};
    return call->take_by(std::chrono::steady_clock::now() + deadline_).value_or(std::string());
  }

 private:
  // Reads every counter file on a worker within the deadline; while a read is stuck (a device
  // that never answers), no other starts and the counters are reported as not answering.
  bool read_counter_files(std::vector<CounterFile>& counters, bool everything) {
    if (files_->empty()) return true;
    if (under_way_->load()) return false;
    under_way_->store(true);
    auto call = DetachedCall<std::vector<CounterFile>>::start([files = files_, flag = under_way_, everything] {
      struct Ending {
        std::atomic<bool>& flag;
        ~Ending() { flag.store(false); }
      } ending{*flag};
      return files->read(everything);
    });
    if (!call) {
      under_way_->store(false);
      return false;
    }
    auto read = call->take_by(std::chrono::steady_clock::now() + deadline_);
    if (!read) return false;
    counters = std::move(*read);
    return true;
  }

  fs::path root_;
  std::chrono::milliseconds deadline_;
  KernelLog log_;
  ErrorSourceState edac_, aer_;
  // Shared with the reading worker, which may outlive the sources when a file never answers.
  std::shared_ptr<CounterFiles> files_;
  std::shared_ptr<std::atomic<bool>> under_way_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::unique_ptr<HardwareErrorSources> open_hardware_error_sources(const fs::path& root,
                                                                  std::chrono::milliseconds deadline) {
  return std::make_unique<LinuxHardwareErrorSources>(root, deadline);
}

namespace {

constexpr std::size_t max_kept_bytes = 256 * 1024;

KeptAcrossRestart read_pstore(std::int64_t since_unix_ms, const fs::path& root) {
  KeptAcrossRestart kept;
  const auto dir = root / "sys/fs/pstore";
  std::error_code error;
  if (!fs::is_directory(dir, error)) {
    kept.reason = "le syst\u00e8me ne garde aucune trace d\u2019un arr\u00eat (pas de pstore)";
    return kept;
  }
  kept.kept = true;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const auto written = fs::last_write_time(it->path(), error);
    if (error) continue;
    const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::file_clock::to_sys(written).time_since_epoch())
                             .count();
    if (unix_ms < since_unix_ms) continue;
    auto text = read_file(it->path());
    if (!text) continue;
    if (text->size() > max_kept_bytes) text->resize(max_kept_bytes);
    kept.records.push_back({it->path().filename().string(), unix_ms, std::move(*text)});
  }
  std::sort(kept.records.begin(), kept.records.end(),
            [](const KeptRecord& a, const KeptRecord& b) { return a.name < b.name; });
  return kept;
}

}  // namespace

KeptAcrossRestart records_across_restart(std::int64_t since_unix_ms, const fs::path& root,
                                         std::chrono::milliseconds deadline) {
  auto call = DetachedCall<KeptAcrossRestart>::start([since_unix_ms, root] { return read_pstore(since_unix_ms, root); });
  if (call) {
    if (auto read = call->take_by(std::chrono::steady_clock::now() + deadline)) return std::move(*read);
  }
  KeptAcrossRestart none;
  none.reason = not_answering;
  return none;
}

std::vector<ErrorSourceState> hardware_error_sources_offered(const fs::path& root) {
  return open_hardware_error_sources(root)->read(false).sources;
}

}  // namespace zirtavo::platform
