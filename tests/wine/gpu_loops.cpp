// The real VRAM and render loops of the Windows build, on the software Vulkan driver that Wine
// forwards to (the test policy admits a CPU adapter; the product never does). One check per run,
// named on the command line; the exit status is 0 when every expectation held, 1 otherwise,
// with each failed expectation on standard error.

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

std::array<unsigned, 4> pixel(std::span<const std::byte> bytes, std::size_t x, std::size_t y) {
  const std::size_t at = 4 * (y * 512 + x);
  return {static_cast<unsigned>(bytes[at]), static_cast<unsigned>(bytes[at + 1]),
          static_cast<unsigned>(bytes[at + 2]), static_cast<unsigned>(bytes[at + 3])};
}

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
  if (words.size() != 6) return;
  // Word i of a round is (i * 0x9E3779B1) XOR the round's phase; the phase alternates.
  expect.equal(words[0], 0x13579BDFu, "round 0, word 0");
  expect.equal(words[1], 0x9E3779B1u ^ 0x13579BDFu, "round 0, word 1");
  expect.equal(words[2], (262143u * 0x9E3779B1u) ^ 0x13579BDFu, "round 0, last word");
  expect.equal(words[3], 0xECA86420u, "round 1, word 0");
  expect.equal(words[4], 0x9E3779B1u ^ 0xECA86420u, "round 1, word 1");
  expect.equal(words[5], (262143u * 0x9E3779B1u) ^ 0xECA86420u, "round 1, last word");
}

void vram_skipped_word(Expectations& expect) {
  auto graphics = prepare(expect, 1);
  if (!graphics) return;
  GpuTestHooks hooks;
  hooks.skip_last_word_from_round = 1;
  graphics->set_test_hooks(std::move(hooks));
  WorkControl control;
  const auto outcome = graphics->run(control);
  expect.holds(!outcome.has_value(), "a round that left its last word stale passed");
  if (!outcome) expect.equal(outcome.error(), std::string("Erreur de mémoire graphique à l’octet 1048572."), "error");
  expect.equal(control.verified.load(), one_mib, "verified bytes");
}

void render_frames(Expectations& expect) {
  auto graphics = prepare(expect, std::nullopt);
  if (!graphics) return;
  struct Seen {
    std::size_t size;
    std::array<unsigned, 4> corner, next_to_corner, centre;
  };
  std::vector<Seen> frames;
  WorkControl control;
  GpuTestHooks hooks;
  hooks.on_readback = [&](std::uint64_t round, std::span<const std::byte> bytes) {
    frames.push_back({bytes.size(), pixel(bytes, 0, 0), pixel(bytes, 1, 0), pixel(bytes, 256, 256)});
    if (round == 2) control.request_stop();
  };
  graphics->set_test_hooks(std::move(hooks));
  const auto outcome = graphics->run(control);
  expect.holds(outcome.has_value(), outcome ? "" : "run failed: " + outcome.error());
  expect.equal(control.verified.load(), 3u, "verified frames");
  expect.equal(frames.size(), 3u, "frames read back");
  if (frames.size() != 3) return;
  for (const Seen& frame : frames) {
    expect.equal(frame.size, one_mib, "frame size");
    // The corner is the background colour; the centre is the lit sphere.
    expect.equal(frame.corner[0], 8u, "corner red");
    expect.equal(frame.corner[1], 17u, "corner green");
    expect.equal(frame.corner[2], 31u, "corner blue");
    expect.holds(frame.centre[0] >= 20 && frame.centre[1] >= 55 && frame.centre[2] >= 104,
                 "the centre pixel is not the sphere");
  }
  // Every pixel's fourth byte is its tag, which follows the frame number.
  expect.equal(frames[0].corner[3], 0u, "frame 0 corner tag");
  expect.equal(frames[0].next_to_corner[3], 1u, "frame 0 tag beside the corner");
  expect.equal(frames[2].corner[3], 2u, "frame 2 corner tag");
  expect.equal(frames[2].next_to_corner[3], 3u, "frame 2 tag beside the corner");
  expect.holds(frames[0].centre != frames[2].centre, "the light did not turn between frames");
}

// Runs the render loop with one fault injected and expects it refused with `message` after
// `verified` good frames.
void render_fault(Expectations& expect, GpuTestHooks hooks, std::string_view fault, std::string_view message,
                  std::uint64_t verified) {
  auto graphics = prepare(expect, std::nullopt);
  if (!graphics) return;
  graphics->set_test_hooks(std::move(hooks));
  WorkControl control;
  const auto outcome = graphics->run(control);
  expect.holds(!outcome.has_value(), std::string(fault) + " passed");
  if (!outcome) expect.equal(outcome.error(), std::string(message), "error");
  expect.equal(control.verified.load(), verified, "verified frames");
}

void render_without_draw(Expectations& expect) {
  GpuTestHooks hooks;
  hooks.skip_draw_in_round = 0;
  render_fault(expect, std::move(hooks), "a frame without its draw", "Marqueur de trame 3D incorrect au pixel 1, 0.", 0);
}

void render_stale_frame(Expectations& expect) {
  GpuTestHooks hooks;
  hooks.skip_pass_in_round = 1;
  render_fault(expect, std::move(hooks), "a frame that kept the previous one", "Marqueur de trame 3D incorrect au pixel 0, 0.",
               1);
}

struct Check {
  std::string_view name;
  std::function<void(Expectations&)> run;
};

const std::array<Check, 5> checks{{
    {"vram_rounds", vram_rounds},
    {"vram_skipped_word", vram_skipped_word},
    {"render_frames", render_frames},
    {"render_without_draw", render_without_draw},
    {"render_stale_frame", render_stale_frame},
}};

}  // namespace
}  // namespace zirtavo

int main(int argc, char** argv) {
  const std::string_view wanted = argc == 2 ? argv[1] : "";
  for (const auto& check : zirtavo::checks) {
    if (check.name != wanted) continue;
    zirtavo::Expectations expect;
    check.run(expect);
    for (const auto& failure : expect.failures()) std::fprintf(stderr, "%s\n", failure.c_str());
    std::printf("%s: %s\n", argv[1], expect.failures().empty() ? "passed" : "FAILED");
    return expect.failures().empty() ? 0 : 1;
  }
  std::fprintf(stderr, "usage: gpu_loops CHECK (one of:");
  for (const auto& check : zirtavo::checks) std::fprintf(stderr, " %.*s", static_cast<int>(check.name.size()), check.name.data());
  std::fprintf(stderr, ")\n");
  return 2;
}
