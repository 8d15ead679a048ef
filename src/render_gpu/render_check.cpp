#include <cstring>
#include <string>

#include "render_gpu/graphics.hpp"

namespace zirtavo {

Result<void> check_frame(std::span<const std::byte> bytes, std::uint32_t frame, FailureFacts* facts) {
  constexpr std::size_t width = 512;
  const std::size_t pixels = bytes.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t x = i % width;
    const std::size_t y = i / width;
    const auto tag = static_cast<std::uint32_t>(bytes[4 * i + 3]);
    const std::uint32_t expected = (static_cast<std::uint32_t>(x) ^ static_cast<std::uint32_t>(y) ^ frame) & 255u;
    if (tag != expected) {
      if (facts != nullptr) {
        facts->pixel_index = i;
        facts->expected = expected;
        facts->read = tag;
        facts->value_bits = 8;
      }
      return fail("Marqueur de trame 3D incorrect au pixel " + std::to_string(x) + ", " + std::to_string(y) + ".");
    }
  }
  // Pixel (0, 0) always shows the background and pixel (256, 256) the sphere, so equal colours
  // mean the scene was not drawn. A frame too short to hold the centre has no scene either.
  constexpr std::size_t centre = 4 * (256 * width + 256);
  if (bytes.size() < centre + 3 ||
      (bytes[centre] == bytes[0] && bytes[centre + 1] == bytes[1] && bytes[centre + 2] == bytes[2])) {
    if (facts != nullptr) {
      facts->pixel_index = 256 * width + 256;
      if (bytes.size() >= centre + 4) {
        std::uint32_t colour = 0;
        std::memcpy(&colour, bytes.data() + centre, 4);
        facts->read = colour;
        facts->value_bits = 32;
      }
    }
    return fail(std::string(missing_scene_message));
  }
  return {};
}

}  // namespace zirtavo
