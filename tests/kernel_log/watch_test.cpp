// The hardware-error watch over the machine's own kernel log: lines written into /dev/kmsg as
// root after the watch started are events, dated and attributed; earlier ones are not.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hardware/error_records.hpp"
#include "platform/hardware_errors.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::hardware {
namespace {

// Null when no source has that name. The result points into `sources`, so it is valid only as long
// as that vector is.
const platform::ErrorSourceState* source(const std::vector<platform::ErrorSourceState>& sources, const char* name) {
  for (const auto& each : sources)
    if (each.name == name) return &each;
  return nullptr;
}

// Wall-clock time, because it is compared with the events' `unix_ms`; a steady clock has no
// relation to those dates.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes one line into the machine's kernel log as root (priority 4, the facility a program
// is given).
void write_kernel_log(const std::string& line) {
  const int fd = ::open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "cannot open /dev/kmsg for writing";
  const std::string record = "<4>" + line + "\n";
  // The record must go out in a single write, since each write to /dev/kmsg becomes a separate
  // record. A failed assertion leaves this helper only, and the calling test goes on.
  ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  ::close(fd);
}

TEST(HardwareErrorWatch, LinesWrittenToTheKernelLogAfterTheStartAreEventsAndEarlierOnesAreNot) {
  ASSERT_EQ(geteuid(), 0u) << "writing to the kernel log needs root";
  // CPU 1 appears in no later line, so this event would be recognisable if the watch picked it up.
  write_kernel_log("mce: [Hardware Error]: CPU 1: Machine Check: 0 Bank 5: cc00008000010090");  // before the start
  ErrorWatch watch(platform::open_hardware_error_sources("/"));
  const auto* log = source(watch.sources(), "kernel_log");
  ASSERT_TRUE(log && log->watched) << (log ? log->reason : "no kernel_log source");
  const auto before = now_ms();
  write_kernel_log("mce: [Hardware Error]: CPU 2: Machine Check: 0 Bank 7: cc00008000010090");
  write_kernel_log("mce: [Hardware Error]: PROCESSOR 0:906ea TIME 1559210000 SOCKET 0 APIC 4 microcode b4");
  write_kernel_log(
      "EDAC MC0: 1 CE memory read error on CPU_SrcID#0_MC#0_Chan#1_DIMM#0 (channel:1 slot:0 page:0x4a9c2 offset:0x800 "
      "grain:32 syndrome:0x0 - err_code:0101:0091 socket:0 imc:0 rank:0 bg:0 ba:0 row:12e3 col:200)");
  std::vector<HardwareEvent> seen;
  // One sample may bring only part of the events, so they are gathered over several. Waiting for
  // at least 2 lets a surplus end the wait and fail on the exact count below.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        for (auto& each : watch.sample()) seen.push_back(std::move(each));
        return seen.size() >= 2;
      },
      std::chrono::seconds(5)));
  // Three lines give two events: the CPU 2 and APIC 4 lines are joined into the first.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, ErrorKind::processor);
  EXPECT_EQ(seen[0].component.processor, 2u);
  EXPECT_EQ(seen[0].component.apic_id, 4u);
  ASSERT_TRUE(seen[0].unix_ms.has_value());
  EXPECT_NEAR(static_cast<double>(*seen[0].unix_ms), static_cast<double>(before), 5000.0);
  EXPECT_EQ(seen[1].kind, ErrorKind::memory);
  EXPECT_EQ(seen[1].component.memory_module, "CPU_SrcID#0_MC#0_Chan#1_DIMM#0");
  const std::uint32_t processors[] = {2};
  // Events already handed out by `sample()` are still found here. The last argument is the
  // earliest date accepted, set 1 second before the writes as a margin.
  EXPECT_EQ(watch.events_of_processors(processors, {}, before - 1000).size(), 1u);
  // Every number from 0 to 3 except 2; it includes CPU 1, whose line came before the start.
  const std::uint32_t others[] = {0, 1, 3};
  EXPECT_TRUE(watch.events_of_processors(others, {}, before - 1000).empty());
  const std::uint32_t apic[] = {4};
  EXPECT_EQ(watch.events_of_processors({}, apic, before - 1000).size(), 1u);
  // The right processor, but a start one minute ahead leaves the event out.
  EXPECT_TRUE(watch.events_of_processors(processors, {}, now_ms() + 60000).empty());
}

}  // namespace
}  // namespace zirtavo::hardware
