// The read-back checks of the VRAM and render loops, on bytes built by the test.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "render_gpu/graphics.hpp"

namespace zirtavo {
namespace {

std::vector<std::byte> vram_pattern(std::size_t words, std::uint32_t phase) {
  std::vector<std::byte> bytes(words * 4);
  for (std::size_t i = 0; i < words; ++i) {
    const std::uint32_t word = (static_cast<std::uint32_t>(i) * 0x9E3779B1u) ^ phase;
    std::memcpy(bytes.data() + 4 * i, &word, 4);
  }
  return bytes;
}

TEST(GpuChecks, VramCheckNamesTheByteOfTheFirstWrongWord) {
  auto bytes = vram_pattern(262144, 0x13579BDFu);
  EXPECT_TRUE(check_vram_words(bytes, 0x13579BDFu).has_value());

  // Two bad words in different blocks: the first one is reported.
  bytes[4 * 200000 + 2] ^= std::byte{0x10};
  bytes[4 * 5000] ^= std::byte{0x01};
  const auto checked = check_vram_words(bytes, 0x13579BDFu);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "Erreur de mémoire graphique à l’octet 20000.");

  // The whole buffer with the other phase is wrong from word 0.
  const auto other_phase = check_vram_words(vram_pattern(1024, 0x13579BDFu), 0xECA86420u);
  ASSERT_FALSE(other_phase.has_value());
  EXPECT_EQ(other_phase.error(), "Erreur de mémoire graphique à l’octet 0.");
}

TEST(GpuChecks, VramCheckIgnoresATrailingPartialWord) {
  auto bytes = vram_pattern(8, 0xECA86420u);
  bytes.push_back(std::byte{0xFF});
  bytes.push_back(std::byte{0xFF});
  EXPECT_TRUE(check_vram_words(bytes, 0xECA86420u).has_value());
}

// A frame with the right tags, the background everywhere and the given centre colour.
std::vector<std::byte> frame_bytes(std::uint32_t frame, std::uint8_t centre_red) {
  std::vector<std::byte> bytes(512 * 512 * 4);
  for (std::uint32_t y = 0; y < 512; ++y) {
    for (std::uint32_t x = 0; x < 512; ++x) {
      std::byte* pixel = bytes.data() + 4 * (y * 512 + x);
      pixel[0] = std::byte{8};
      pixel[1] = std::byte{17};
      pixel[2] = std::byte{31};
      pixel[3] = std::byte(static_cast<std::uint8_t>((x ^ y ^ frame) & 255));
    }
  }
  bytes[525312] = std::byte{centre_red};
  return bytes;
}

TEST(GpuChecks, FrameCheckWantsTheTagsAndASceneAtTheCentre) {
  EXPECT_TRUE(check_frame(frame_bytes(5, 20), 5).has_value());

  // Pixel (300, 511) of frame 2 must carry tag 209.
  auto tagged = frame_bytes(2, 20);
  EXPECT_EQ(tagged[4 * (511 * 512 + 300) + 3], std::byte{209});
  tagged[4 * (511 * 512 + 300) + 3] = std::byte{208};
  const auto wrong_tag = check_frame(tagged, 2);
  ASSERT_FALSE(wrong_tag.has_value());
  EXPECT_EQ(wrong_tag.error(), "Marqueur de trame 3D incorrect au pixel 300, 511.");

  // A frame of the previous number fails at the first pixel.
  const auto stale = check_frame(frame_bytes(4, 20), 5);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "Marqueur de trame 3D incorrect au pixel 0, 0.");

  // Right tags but the centre shows the background: the scene is missing.
  const auto empty = check_frame(frame_bytes(5, 8), 5);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "Le rendu 3D n’a pas produit la scène attendue.");
}

TEST(GpuChecks, ClearedFrameFailsAtPixelOneOfFrameZero) {
  const std::vector<std::byte> cleared(512 * 512 * 4, std::byte{0});
  const auto checked = check_frame(cleared, 0);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "Marqueur de trame 3D incorrect au pixel 1, 0.");
}

}  // namespace
}  // namespace zirtavo
