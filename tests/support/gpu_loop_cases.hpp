#pragma once
// The GPU loops' cases, one table for the unit tests and for the Windows build's loop program
// that runs under Wine (tests/wine/gpu_loops.cpp): what the first rounds of each check read
// back, and the faults each check must refuse.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/work_control.hpp"
#include "render_gpu/graphics.hpp"

namespace zirtavo::testing {

// Words 0, 1 and 262,143 (the last of one MiB) of the VRAM check's first two rounds, in the
// order record_two_vram_rounds records them. Word i of a round is (i * 0x9E3779B1) XOR the
// round's phase, and the phase alternates between rounds.
inline constexpr std::array<std::uint32_t, 6> first_vram_round_words{
    0x13579BDFu, 0x9E3779B1u ^ 0x13579BDFu, (262143u * 0x9E3779B1u) ^ 0x13579BDFu,
    0xECA86420u, 0x9E3779B1u ^ 0xECA86420u, (262143u * 0x9E3779B1u) ^ 0xECA86420u,
};

// The render check draws 512 x 512 RGBA frames: the sphere lit over a fixed background, and in
// every pixel's fourth byte a tag that follows the frame number.
inline constexpr std::size_t render_width = 512;
inline constexpr std::array<unsigned, 3> render_background{8, 17, 31};  // the corner's colour
inline constexpr std::array<unsigned, 3> render_sphere_at_least{20, 55, 104};  // the centre's colour

struct PixelTag {
  std::size_t frame;
  std::size_t x;
  std::size_t y;
  unsigned tag;
};
inline constexpr std::array<PixelTag, 5> render_tags{{
    {0, 0, 0, 0},
    {0, 1, 0, 1},
    {2, 0, 0, 2},
    {2, 1, 0, 3},
    {2, 300, 511, 209},
}};

// The RGBA bytes of pixel (x, y) of a frame read back.
inline std::array<unsigned, 4> render_pixel(std::span<const std::byte> bytes, std::size_t x, std::size_t y) {
  const std::size_t at = 4 * (y * render_width + x);
  return {static_cast<unsigned>(bytes[at]), static_cast<unsigned>(bytes[at + 1]),
          static_cast<unsigned>(bytes[at + 2]), static_cast<unsigned>(bytes[at + 3])};
}

// What the tests keep of a frame read back: its size, the corner and centre pixels, and the
// tags at the pixels of render_tags, in that table's order.
struct RenderFrame {
  std::size_t size = 0;
  std::array<unsigned, 4> corner{};
  std::array<unsigned, 4> centre{};
  std::vector<unsigned> tags;
};

// Hooks that record the render check's first three frames and stop it after the third. The
// vector outlives the run.
inline GpuTestHooks record_three_render_frames(WorkControl& control, std::vector<RenderFrame>& frames) {
  GpuTestHooks hooks;
  hooks.on_readback = [&control, &frames](std::uint64_t round, std::span<const std::byte> bytes) {
    RenderFrame frame{bytes.size(), render_pixel(bytes, 0, 0), render_pixel(bytes, 256, 256), {}};
    for (const auto& expected : render_tags) frame.tags.push_back(render_pixel(bytes, expected.x, expected.y)[3]);
    frames.push_back(std::move(frame));
    if (round == 2) control.request_stop();
  };
  return hooks;
}

// A fault injected into one of the loops, which the loop must refuse with `message` after
// `verified` units of good work (bytes for the VRAM check, frames for the render check).
struct GpuFault {
  std::string_view name;
  std::optional<std::uint64_t> vram_mib;  // the VRAM check over this many MiB; none: the render check
  GpuTestHooks hooks;
  std::string_view message;
  std::uint64_t verified;
};

inline std::vector<GpuFault> gpu_faults() {
  std::vector<GpuFault> faults;
  {
    // Word 262,143 keeps the first round's value in the second round.
    GpuTestHooks hooks;
    hooks.skip_last_word_from_round = 1;
    faults.push_back({"vram_skipped_word", 1, std::move(hooks),
                      "Erreur de m\u00e9moire graphique \u00e0 l\u2019octet 1048572.", 1048576});
  }
  {
    // The first frame is cleared but not drawn: its background is right, its tags are not.
    GpuTestHooks hooks;
    hooks.skip_draw_in_round = 0;
    faults.push_back(
        {"render_without_draw", std::nullopt, std::move(hooks), "Marqueur de trame 3D incorrect au pixel 1, 0.", 0});
  }
  {
    // The second frame has no pass at all, so the target still holds the first.
    GpuTestHooks hooks;
    hooks.skip_pass_in_round = 1;
    faults.push_back(
        {"render_stale_frame", std::nullopt, std::move(hooks), "Marqueur de trame 3D incorrect au pixel 0, 0.", 1});
  }
  return faults;
}

}  // namespace zirtavo::testing
