// A GPU that never finishes the work it was given: the run fails with the wait-timeout message,
// the release gives up on the device after a bounded wait instead of waiting for good, and the
// device takes no more work. Each case runs in a child process of its own (the software driver
// keeps spinning on the held-back work until its process ends) with a watchdog that ends the
// child if anything waits too long.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render_gpu/graphics.hpp"
#include "workload/faults.hpp"
#include "workload/workload.hpp"

namespace zirtavo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string timeout_text = "The requested Wait timed out before the submission was completed.";
const std::string abandoned_text =
    "Le GPU n’a pas terminé le travail soumis : il n’est plus utilisé jusqu’à la fin du programme.";

// The findings of a case run in a child process, reported on its standard error.
class ChildCase {
 public:
  // A wait without a bound never lets the case end: the watchdog ends the child with status 3.
  ChildCase() {
    std::thread([] {
      std::this_thread::sleep_for(60s);
      std::fputs("still waiting after 60 s\n", stderr);
      std::_Exit(3);
    }).detach();
  }

  void expect(bool holds, const std::string& what) {
    if (!holds) failures_.push_back(what);
  }

  // Ends the child as the program ends, through exit, with the abandoned device and the driver's
  // thread that still spins on the held-back work: status 0 and "case ended" when every
  // expectation held.
  [[noreturn]] void end() const {
    for (const std::string& failure : failures_) std::fprintf(stderr, "%s\n", failure.c_str());
    if (failures_.empty()) std::fputs("case ended\n", stderr);
    std::fflush(stderr);
    std::exit(failures_.empty() ? 0 : 1);
  }

 private:
  std::vector<std::string> failures_;
};

std::string milliseconds(Clock::duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}

std::string text_of(const Result<void>& outcome) { return outcome ? "success" : outcome.error(); }

[[noreturn]] void vram_run_on_a_device_that_never_finishes() {
  ChildCase child;
  auto prepared = Graphics::prepare(1, AdapterPolicy::admit_cpu_for_tests);
  if (!prepared) {
    child.expect(false, "no Vulkan device for the tests: " + prepared.error());
    child.end();
  }
  auto graphics = std::make_unique<Graphics>(std::move(*prepared));
  GpuTestHooks hooks;
  hooks.hang_first_submission = SubmissionHang::forever;
  graphics->set_test_hooks(std::move(hooks));

  WorkControl control;
  const auto started = Clock::now();
  const Result<void> outcome = graphics->run(control);
  const auto ran = Clock::now() - started;
  child.expect(!outcome && outcome.error() == timeout_text, "first run ended with: " + text_of(outcome));
  child.expect(control.verified.load() == 0, "first run verified " + std::to_string(control.verified.load()));
  // The 5 s poll, then at most the 5 s wait of the release; loose bounds.
  child.expect(ran >= 4900ms && ran < 30s, "first run took " + milliseconds(ran));

  // The device was given up: a second run fails at once rather than queue work behind the hung one.
  graphics->set_test_hooks({});
  WorkControl again;
  const auto second_started = Clock::now();
  const Result<void> second = graphics->run(again);
  const auto second_ran = Clock::now() - second_started;
  child.expect(!second && second.error() == abandoned_text, "second run ended with: " + text_of(second));
  child.expect(second_ran < 1s, "second run took " + milliseconds(second_ran));

  // Releasing the device does not wait for the work a second time.
  const auto releasing = Clock::now();
  graphics.reset();
  const auto released = Clock::now() - releasing;
  child.expect(released < 1s, "release took " + milliseconds(released));
  child.end();
}

[[noreturn]] void power_run_on_a_device_that_never_finishes() {
  ChildCase child;
  auto workload = workload::prepare_with_adapters(Kind::power, 1, std::nullopt, std::nullopt, 1ull << 30,
                                                  AdapterPolicy::admit_cpu_for_tests);
  if (!workload) {
    child.expect(false, "no Vulkan device for the tests: " + workload.error());
    child.end();
  }
  workload::Faults faults;
  faults.gpu.emplace();
  faults.gpu->hang_first_submission = SubmissionHang::forever;
  WorkControl control;
  // Nothing else stops the processor part: the failed render part must stop it, and the
  // workload releases its device before it returns.
  const auto started = Clock::now();
  const Result<void> outcome = workload::execute_with_faults(std::move(*workload), control, faults);
  const auto ran = Clock::now() - started;
  child.expect(!outcome && outcome.error() == timeout_text, "power run ended with: " + text_of(outcome));
  child.expect(control.stopping(), "the processor part was not told to stop");
  child.expect(control.verified.load() == 0, "power run verified " + std::to_string(control.verified.load()));
  child.expect(ran >= 4900ms && ran < 30s, "power run took " + milliseconds(ran));
  child.end();
}

TEST(GpuHungDeviceDeathTest, VramRunFailsAndTheDeviceIsGivenUpWithoutWaitingForGood) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(vram_run_on_a_device_that_never_finishes(), ::testing::ExitedWithCode(0), "case ended");
}

TEST(GpuHungDeviceDeathTest, PowerRunFailsStopsTheProcessorPartAndReleasesItsDevice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(power_run_on_a_device_that_never_finishes(), ::testing::ExitedWithCode(0), "case ended");
}

}  // namespace
}  // namespace zirtavo
