// The real VRAM and render loops of the Windows build, on the software Vulkan driver that Wine
// forwards to (the test policy admits a CPU adapter; the product never does), over the cases
// the unit tests run (tests/support/gpu_loop_cases.hpp). One check per run, named on the
// command line; the exit status is 0 when every expectation held, 1 otherwise,
// with each failed expectation on standard error. `--list` prints the name of every check, one
// a line, which is how the test list learns them.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "render_gpu/graphics.hpp"
#include "support/gpu_loop_cases.hpp"
#include "support/vram_rounds.hpp"

namespace zirtavo {
namespace {

constexpr std::uint64_t one_mib = 1048576;

class Expectations {
 public:
  template <class A, class B>
  void equal(const A& actual, const B& expected, std::string_view what) {
    if (actual == expected) return;
    std::ostringstream text;
    text << what << ": got " << actual << ", expected " << expected;
    failures_.push_back(text.str());
  }
  void holds(bool condition, std::string_view what) {
    if (!condition) failures_.emplace_back(what);
  }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  std::vector<std::string> failures_;
};

// Prepares the device, or records why there is none (on Wine: no X display, or no driver).
std::optional<Graphics> prepare(Expectations& expect, std::optional<std::uint64_t> vram_mib) {
  auto prepared = Graphics::prepare(vram_mib, AdapterPolicy::admit_cpu_for_tests);
  if (!prepared) {
    expect.holds(false, "no Vulkan device: " + prepared.error());
    return std::nullopt;
  }
  return std::move(*prepared);
}

void vram_rounds(Expectations& expect) {
  auto graphics = prepare(expect, 1);
  if (!graphics) return;
  WorkControl control;
  std::vector<std::uint32_t> words;
  std::vector<std::size_t> sizes;
  graphics->set_test_hooks(testing::record_two_vram_rounds(control, sizes, words));
  const auto outcome = graphics->run(control);
  expect.holds(outcome.has_value(), outcome ? "" : "run failed: " + outcome.error());
  expect.equal(control.verified.load(), 2 * one_mib, "verified bytes");
  expect.equal(sizes.size(), 2u, "rounds read back");
  for (std::size_t size : sizes) expect.equal(size, one_mib, "readback size");
  expect.equal(words.size(), testing::first_vram_round_words.size(), "words recorded");
  for (std::size_t i = 0; i < words.size() && i < testing::first_vram_round_words.size(); ++i) {
    expect.equal(words[i], testing::first_vram_round_words[i], "round " + std::to_string(i / 3) + ", word " + std::to_string(i % 3));
  }
}

void render_frames(Expectations& expect) {
  auto graphics = prepare(expect, std::nullopt);
  if (!graphics) return;
  std::vector<testing::RenderFrame> frames;
  WorkControl control;
  graphics->set_test_hooks(testing::record_three_render_frames(control, frames));
  const auto outcome = graphics->run(control);
  expect.holds(outcome.has_value(), outcome ? "" : "run failed: " + outcome.error());
  expect.equal(control.verified.load(), 3u, "verified frames");
  expect.equal(frames.size(), 3u, "frames read back");
  if (frames.size() != 3) return;
  for (const auto& frame : frames) {
    expect.equal(frame.size, one_mib, "frame size");
    // The corner is the background colour; the centre is the lit sphere.
    for (std::size_t channel = 0; channel < 3; ++channel) {
      expect.equal(frame.corner[channel], testing::render_background[channel], "corner channel " + std::to_string(channel));
      expect.holds(frame.centre[channel] >= testing::render_sphere_at_least[channel],
                   "the centre pixel is not the sphere in channel " + std::to_string(channel));
    }
  }
  for (std::size_t i = 0; i < testing::render_tags.size(); ++i) {
    const auto& expected = testing::render_tags[i];
    expect.equal(frames[expected.frame].tags[i], expected.tag,
                 "frame " + std::to_string(expected.frame) + " tag at pixel " + std::to_string(expected.x) + ", " +
                     std::to_string(expected.y));
  }
  expect.holds(frames[0].centre != frames[2].centre, "the light did not turn between frames");
}

// Runs the loop of a fault case with its fault injected: refused with the case's message
// after its good work.
void refuses_fault(Expectations& expect, testing::GpuFault fault) {
  auto graphics = prepare(expect, fault.vram_mib);
  if (!graphics) return;
  graphics->set_test_hooks(std::move(fault.hooks));
  WorkControl control;
  const auto outcome = graphics->run(control);
  expect.holds(!outcome.has_value(), std::string(fault.name) + " passed");
  if (!outcome) expect.equal(outcome.error(), std::string(fault.message), "error");
  expect.equal(control.verified.load(), fault.verified, "verified work");
}

struct Check {
  std::string_view name;
  std::function<void(Expectations&)> run;
};

// The passing runs, then one check per fault of the shared table, named after it.
std::vector<Check> checks() {
  std::vector<Check> all{{"vram_rounds", vram_rounds}, {"render_frames", render_frames}};
  for (auto& fault : testing::gpu_faults()) {
    all.push_back({fault.name, [fault](Expectations& expect) { refuses_fault(expect, fault); }});
  }
  return all;
}

}  // namespace
}  // namespace zirtavo

int main(int argc, char** argv) {
  const std::string_view wanted = argc == 2 ? argv[1] : "";
  const auto checks = zirtavo::checks();
  if (wanted == "--list") {
    for (const auto& check : checks) std::printf("%.*s\n", static_cast<int>(check.name.size()), check.name.data());
    return 0;
  }
  for (const auto& check : checks) {
    if (check.name != wanted) continue;
    zirtavo::Expectations expect;
    check.run(expect);
    for (const auto& failure : expect.failures()) std::fprintf(stderr, "%s\n", failure.c_str());
    std::printf("%s: %s\n", argv[1], expect.failures().empty() ? "passed" : "FAILED");
    return expect.failures().empty() ? 0 : 1;
  }
  std::fprintf(stderr, "usage: gpu_loops CHECK (one of:");
  for (const auto& check : checks) std::fprintf(stderr, " %.*s", static_cast<int>(check.name.size()), check.name.data());
  std::fprintf(stderr, ")\n");
  return 2;
}
