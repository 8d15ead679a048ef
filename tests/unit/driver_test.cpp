#include "driver/driver.hpp"

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "driver/execute_faults.hpp"
#include "support/desktop_snapshot.hpp"
#include "support/played_clock.hpp"
#include "support/scratch_folder.hpp"
#include "support/wait_until.hpp"

namespace zirtavo {
namespace {

using testing::DesktopSnapshot;
using testing::PlayedClock;
using testing::ScriptedComponents;
using testing::WorkPacedClock;

// Holds the workload until the driver stops it (at most a minute, then the test fails).
void hold_until_stopped(WorkControl& control) {
  if (!testing::wait_until([&control] { return control.stopping(); }, std::chrono::seconds(60),
                           std::chrono::microseconds(100))) {
    ADD_FAILURE() << "the driver did not stop the workload within 60 s";
  }
}

zirtavo::Test cpu_test(std::uint64_t seconds) { return zirtavo::Test{Kind::cpu, seconds, 1, {}, {}, {}}; }

struct Observed {
  std::vector<Sample> samples;
  SampleObserver observer() {
    return [this](const Sample& sample, bool) { samples.push_back(sample); };
  }
};

TEST(Driver, ReportStride) {
  const std::pair<std::uint64_t, std::int64_t> cases[] = {{1, 1}, {3600, 1}, {3601, 2}, {7200, 2}, {7201, 3}, {86400, 24}};
  for (const auto& [seconds, stride] : cases) EXPECT_EQ(report_stride(seconds).count(), stride) << seconds;
}

TEST(Driver, LongRunsKeepEveryStrideSampleWhileTheObserverSeesThemAll) {
  // Polls every 40 ms from 0: the first sample is taken at 320 ms, then one every second; the
  // run ends at the poll where its whole seconds reach the duration.
  struct Case {
    std::uint64_t seconds;
    std::size_t observed;
    std::size_t kept;
    std::uint64_t second_kept_ms;
    std::uint64_t last_kept_ms;
    std::size_t stride;  // observed samples per kept one
  };
  const Case cases[] = {
      {3600, 3600, 3600, 1320, 3599320, 1},
      {7200, 7200, 3600, 2320, 7198320, 2},
      {7201, 7201, 2401, 3320, 7200320, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    DesktopSnapshot snapshot;
    std::atomic<bool> cancel{false};
    PlayedClock clock;
    // The sampling is what is checked: the worker is held, so that it does not spin beside the
    // hours of polls.
    ExecuteFaults faults = clock.seams();
    faults.before_workload = hold_until_stopped;
    std::vector<std::uint64_t> observed;
    const SampleObserver observer = [&](const Sample& sample, bool) { observed.push_back(sample.elapsed_ms); };
    const ResultRow row = execute_with_faults(cpu_test(c.seconds), snapshot, nullptr, cancel, 2, observer, faults);
    EXPECT_EQ(row.elapsed_ms, c.seconds * 1000);
    ASSERT_EQ(observed.size(), c.observed);
    ASSERT_EQ(row.samples.size(), c.kept);
    EXPECT_EQ(observed[0], 320u);
    EXPECT_EQ(observed[1], 1320u);
    EXPECT_EQ(observed.back(), (c.observed - 1) * 1000 + 320);
    EXPECT_EQ(row.samples[0].elapsed_ms, 320u);
    EXPECT_EQ(row.samples[1].elapsed_ms, c.second_kept_ms);
    EXPECT_EQ(row.samples.back().elapsed_ms, c.last_kept_ms);
    // Every kept sample is one the observer saw, at the stride.
    for (std::size_t i = 0; i < row.samples.size(); ++i) {
      ASSERT_EQ(row.samples[i].elapsed_ms, observed[i * c.stride]) << i;
    }
  }
}

TEST(Driver, TemperatureGuards) {
  zirtavo::Test limited = cpu_test(5);
  limited.max_temp_c = 80.0f;
  auto guard = temperature_guard(limited);
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(guard->limit_c, 80.0f);
  EXPECT_TRUE(guard->sensor_required);

  const zirtavo::Test power{Kind::power, 5, {}, {}, {}, {}};
  guard = temperature_guard(power);
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(guard->limit_c, 90.0f);
  EXPECT_FALSE(guard->sensor_required);

  EXPECT_FALSE(temperature_guard(cpu_test(5)).has_value());
}

TEST(Driver, PassingRunKeepsEverySampleOfAShortTest) {
  DesktopSnapshot snapshot;
  ScriptedComponents components([](int) { return 50.0f; });
  std::atomic<bool> cancel{false};
  Observed observed;
  const ResultRow row = execute(cpu_test(2), snapshot, &components, cancel, 2, observed.observer());
  EXPECT_EQ(row.status, Status::passed) << row.detail.value_or("");
  EXPECT_FALSE(row.detail.has_value());
  // The loose bounds of a busy machine; the exact figures are checked on a played clock below.
  EXPECT_GE(row.elapsed_ms, 2000u);
  EXPECT_LT(row.elapsed_ms, 6000u);
  EXPECT_GT(row.verified_work, 0u);
  EXPECT_EQ(row.actual_threads, 1u);
  EXPECT_FALSE(row.actual_mib.has_value());
  EXPECT_GT(row.work_per_second, 0.0);
  EXPECT_LE(row.work_per_second, row.verified_work / 2.0);
  // Samples at about 0.3 s and 1.3 s, all kept, each seen by the observer.
  ASSERT_EQ(row.samples.size(), 2u);
  EXPECT_EQ(observed.samples.size(), 2u);
  EXPECT_GE(row.samples[0].elapsed_ms, 300u);
  EXPECT_LT(row.samples[0].elapsed_ms, 1300u);
  EXPECT_GE(row.samples[1].elapsed_ms, 1300u);
  EXPECT_EQ(row.samples[1].cpu_temperature_c, 50.0f);
  EXPECT_LE(row.samples[0].verified_work, row.samples[1].verified_work);
}

TEST(Driver, WorkPerSecondIsTheVerifiedWorkOverTheElapsedTime) {
  DesktopSnapshot snapshot;
  std::atomic<bool> cancel{false};
  PlayedClock clock;
  ExecuteFaults faults = clock.seams();
  // The clock does not move before the worker has verified something, so the count is never 0.
  std::atomic<WorkControl*> seen{nullptr};
  faults.before_workload = [&seen](WorkControl& control) { seen.store(&control); };
  faults.sleep = [&](std::chrono::steady_clock::duration pause) {
    EXPECT_TRUE(testing::wait_until([&seen] { return seen.load() != nullptr && seen.load()->verified.load() > 0; },
                                    std::chrono::seconds(60), std::chrono::microseconds(100)));
    clock.at += pause;
  };
  Observed observed;
  const ResultRow row = execute_with_faults(cpu_test(2), snapshot, nullptr, cancel, 2, observed.observer(), faults);
  EXPECT_EQ(row.status, Status::passed) << row.detail.value_or("");
  EXPECT_EQ(row.elapsed_ms, 2000u);
  ASSERT_GT(row.verified_work, 0u);
  EXPECT_EQ(row.work_per_second, static_cast<double>(row.verified_work) / 2.0);
  ASSERT_EQ(row.samples.size(), 2u);
  EXPECT_EQ(row.samples[0].elapsed_ms, 320u);
  EXPECT_EQ(row.samples[1].elapsed_ms, 1320u);
}

TEST(Driver, CancelledBeforeTheStartRunsNothing) {
  DesktopSnapshot snapshot;
  std::atomic<bool> cancel{true};
  const ResultRow row = execute(zirtavo::Test{Kind::linpack, 5, {}, {}, {}, {}}, snapshot, nullptr, cancel, 4, {});
  EXPECT_EQ(row.status, Status::cancelled);
  EXPECT_EQ(row.elapsed_ms, 0u);
  EXPECT_EQ(row.verified_work, 0u);
  EXPECT_EQ(row.actual_threads, 4u);
  EXPECT_TRUE(row.samples.empty());
}

TEST(Driver, CancelDuringTheRunEndsItPromptly) {
  DesktopSnapshot snapshot;
  std::atomic<bool> cancel{false};
  // Cancelled as the first sample is seen, at about 0.3 s of a 30 s test.
  std::size_t seen = 0;
  const ResultRow row = execute(cpu_test(30), snapshot, nullptr, cancel, 2, [&](const Sample&, bool) {
    ++seen;
    cancel.store(true);
  });
  EXPECT_EQ(row.status, Status::cancelled);
  EXPECT_FALSE(row.detail.has_value());
  // The loop leaves at the poll that sees the flag: no second sample.
  EXPECT_EQ(seen, 1u);
  ASSERT_EQ(row.samples.size(), 1u);
  EXPECT_GE(row.elapsed_ms, 300u);
  EXPECT_LT(row.elapsed_ms, 10000u);
}

TEST(Driver, LimitReachedBeforeTheStart) {
  struct Case {
    float reading;
    float limit;
    const char* detail;
  };
  const Case cases[] = {
      {91.43f, 90.0f, "CPU temperature reached 91.4 \u00B0C"},
      {80.0f, 80.0f, "CPU temperature reached 80.0 \u00B0C"},
  };
  for (const auto& c : cases) {
    DesktopSnapshot snapshot;
    ScriptedComponents components([&](int) { return c.reading; });
    std::atomic<bool> cancel{false};
    zirtavo::Test test = cpu_test(5);
    test.max_temp_c = c.limit;
    const ResultRow row = execute(test, snapshot, &components, cancel, 2, {});
    EXPECT_EQ(row.status, Status::temperature_limit);
    EXPECT_EQ(row.detail, c.detail);
    EXPECT_EQ(row.elapsed_ms, 0u);
    EXPECT_TRUE(row.samples.empty());
  }
}

TEST(Driver, LimitReachedDuringTheRun) {
  DesktopSnapshot snapshot;
  // The check before the start and the first sample read 60; the second sample reads 85.
  ScriptedComponents components([](int refresh) { return refresh < 2 ? 60.0f : 85.0f; });
  std::atomic<bool> cancel{false};
  zirtavo::Test test = cpu_test(10);
  test.max_temp_c = 80.0f;
  Observed observed;
  WorkPacedClock clock;
  const ResultRow row = execute_with_faults(test, snapshot, &components, cancel, 2, observed.observer(), clock.seams());
  EXPECT_EQ(row.status, Status::temperature_limit);
  EXPECT_EQ(row.detail, "CPU temperature reached 85.0 \u00B0C");
  EXPECT_LT(row.elapsed_ms, 3000u);
  ASSERT_EQ(row.samples.size(), 2u);
  EXPECT_EQ(row.samples[1].cpu_temperature_c, 85.0f);
  EXPECT_EQ(observed.samples.size(), 2u);
}

TEST(Driver, SensorRequiredButMissing) {
  DesktopSnapshot snapshot;
  ScriptedComponents components([](int) { return std::nanf(""); });
  std::atomic<bool> cancel{false};
  zirtavo::Test test = cpu_test(5);
  test.max_temp_c = 80.0f;
  ResultRow row = execute(test, snapshot, &components, cancel, 2, {});
  EXPECT_EQ(row.status, Status::unavailable);
  EXPECT_EQ(row.detail, "No identifiable CPU temperature sensor is available");
  EXPECT_EQ(row.elapsed_ms, 0u);
  // Without any component list at all, the same.
  row = execute(test, snapshot, nullptr, cancel, 2, {});
  EXPECT_EQ(row.detail, "No identifiable CPU temperature sensor is available");
}

TEST(Driver, SensorThatStopsReporting) {
  DesktopSnapshot snapshot;
  ScriptedComponents components([](int refresh) { return refresh < 2 ? 60.0f : std::nanf(""); });
  std::atomic<bool> cancel{false};
  zirtavo::Test test = cpu_test(10);
  test.max_temp_c = 80.0f;
  WorkPacedClock clock;
  const ResultRow row = execute_with_faults(test, snapshot, &components, cancel, 2, {}, clock.seams());
  EXPECT_EQ(row.status, Status::unavailable);
  EXPECT_EQ(row.detail, "CPU temperature sensor stopped reporting");
  EXPECT_LT(row.elapsed_ms, 3000u);
  ASSERT_EQ(row.samples.size(), 2u);
  EXPECT_FALSE(row.samples[1].cpu_temperature_c.has_value());
}

TEST(Driver, PowerGuardWithoutSensorDoesNotRequireOne) {
  DesktopSnapshot snapshot;
  ScriptedComponents components([](int) { return std::nanf(""); });
  std::atomic<bool> cancel{false};
  // Without a sensor the built-in guard lets the test through to its preparation, which on a
  // machine without a hardware GPU makes it unavailable for that reason alone.
  ResultRow row = execute(zirtavo::Test{Kind::power, 2, 1, {}, {}, {}}, snapshot, &components, cancel, 2, {});
  if (!Graphics::prepare(std::nullopt).has_value()) {
    EXPECT_EQ(row.status, Status::unavailable);
    EXPECT_EQ(row.detail, "Aucun GPU mat\u00e9riel accessible avec Metal, Direct3D 12 ou Vulkan.");
  } else {
    EXPECT_EQ(row.status, Status::passed) << row.detail.value_or("");
  }
  // A hot sensor still stops it before the start.
  ScriptedComponents hot([](int) { return 95.0f; });
  row = execute(zirtavo::Test{Kind::power, 2, 1, {}, {}, {}}, snapshot, &hot, cancel, 2, {});
  EXPECT_EQ(row.status, Status::temperature_limit);
  EXPECT_EQ(row.detail, "CPU temperature reached 95.0 \u00B0C");
}

TEST(Driver, PreparationFailureIsUnavailable) {
  DesktopSnapshot snapshot;
  snapshot.available = 1u << 20;
  std::atomic<bool> cancel{false};
  const ResultRow row = execute(zirtavo::Test{Kind::memory, 2, {}, {}, {}, {}}, snapshot, nullptr, cancel, 2, {});
  EXPECT_EQ(row.status, Status::unavailable);
  EXPECT_EQ(row.detail, "RAM demand exceeds the current budget (0 MiB)");
  EXPECT_FALSE(row.actual_threads.has_value());
  EXPECT_FALSE(row.actual_mib.has_value());
}

TEST(Driver, MemoryRunReportsItsActualSize) {
  DesktopSnapshot snapshot;
  std::atomic<bool> cancel{false};
  WorkPacedClock clock;
  const ResultRow row = execute_with_faults(zirtavo::Test{Kind::memory, 1, {}, 4, {}, {}}, snapshot, nullptr, cancel, 2,
                                            {}, clock.seams());
  EXPECT_EQ(row.status, Status::passed) << row.detail.value_or("");
  EXPECT_EQ(row.actual_mib, 4u);
  EXPECT_GE(row.verified_work, 4u << 20);
  EXPECT_EQ(row.work_unit, "verified_bytes");
}

TEST(Driver, TooShortForAFullPassIsInsufficientWork) {
  const testing::Scratch scratch("zirtavo-driver-");
  DesktopSnapshot snapshot;
  std::atomic<bool> cancel{false};
  // The workload is held until the driver stops it at the end of its (played) second, so
  // however fast the disk, no pass is verified.
  PlayedClock clock;
  ExecuteFaults faults = clock.seams();
  faults.before_workload = hold_until_stopped;
  const ResultRow row = execute_with_faults(zirtavo::Test{Kind::storage, 1, {}, 4, scratch.path, {}}, snapshot, nullptr,
                                            cancel, 2, {}, faults);
  EXPECT_EQ(row.status, Status::insufficient_work) << row.detail.value_or("");
  EXPECT_EQ(row.detail, "Duration ended before a full verification pass");
  EXPECT_EQ(row.actual_mib, 4u);
  EXPECT_EQ(row.verified_work, 0u);
  EXPECT_GE(row.elapsed_ms, 1000u);
  EXPECT_TRUE(scratch.names().empty());
}

}  // namespace
}  // namespace zirtavo
