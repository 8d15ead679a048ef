// A test run takes the machine's kernel log in its sampling: a machine-check line and an EDAC
// line written into /dev/kmsg while the workload runs end, attributed, in the row's facts.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "driver/driver.hpp"
#include "driver/execute_faults.hpp"
#include "support/system_fakes.hpp"

namespace zirtavo {
namespace {

// Only the kernel log is real here: memory (1 GiB available) and the temperature (a steady 50
// degrees) are faked, and `cancel` stays false, so the run is left to end by itself.
TestOutcome run_cpu_test(ExecuteFaults& faults) {
  testing::FakeSnapshot snapshot;
  snapshot.available = 1ull << 30;
  testing::ScriptedComponents components([](int) { return 50.0f; });
  const std::atomic<bool> cancel{false};
  const zirtavo::Test test{Kind::cpu, 2, 1, {}, {}, {}};
  return execute_test_with_faults(test, snapshot, &components, cancel, 2, nullptr, faults);
}

TEST(HardwareErrorsInARun, LinesWrittenToTheKernelLogDuringTheTestAreAttributed) {
  ASSERT_EQ(geteuid(), 0u) << "writing to the kernel log needs root";
  ExecuteFaults faults;
  // When the log cannot be opened, the hook just returns: no event is found and the counts below
  // fail with 0 instead of 1.
  faults.before_workload = [](WorkControl&) {
    const int fd = ::open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // The kernel makes one log record of each write to /dev/kmsg, so each line needs a write of
    // its own.
    for (const std::string line :
         {"<4>mce: [Hardware Error]: CPU 1: Machine Check: 0 Bank 5: cc00008000010090\n",
          "<4>mce: [Hardware Error]: PROCESSOR 0:906ea TIME 1559210000 SOCKET 0 APIC 2 microcode b4\n",
          "<4>EDAC MC0: 1 CE memory read error on DIMM_A1 (channel:0 slot:0 page:0x1 offset:0x0 grain:32 "
          "syndrome:0x0)\n"})
      if (::write(fd, line.data(), line.size()) < 0) break;
    ::close(fd);
  };
  const auto outcome = run_cpu_test(faults);
  EXPECT_EQ(outcome.row.status, Status::passed);
  std::size_t machine_checks = 0, memory = 0;
  for (const auto& event : outcome.facts.hardware_errors) {
    // The real log may report other errors during the run, so only events that match the written
    // lines are counted.
    if (event.kind == hardware::ErrorKind::processor && event.component.processor == 1u) {
      ++machine_checks;
      EXPECT_EQ(event.component.apic_id, 2u);
    }
    if (event.kind == hardware::ErrorKind::memory && event.component.memory_module == "DIMM_A1") ++memory;
  }
  // The two mce lines make one event: the first gives CPU 1, the second APIC 2.
  EXPECT_EQ(machine_checks, 1u);
  EXPECT_EQ(memory, 1u);
}

}  // namespace
}  // namespace zirtavo
