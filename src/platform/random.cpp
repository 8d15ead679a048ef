// Random text over the platform's generator.

#include "platform/random.hpp"

#include <string_view>
#include <vector>

namespace zirtavo::platform {

Result<std::string> random_alphanumeric(std::size_t length) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  std::vector<std::byte> bytes(length * 2 + 8);
  while (out.size() < length) {
    if (auto filled = fill_random(bytes); !filled) return fail(filled.error());
    for (std::byte b : bytes) {
      // 248 = 4 x 62: dropping bytes at or above it keeps every character equally likely.
      const auto value = static_cast<unsigned>(b);
      if (value >= 248) continue;
      out.push_back(alphabet[value % alphabet.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace zirtavo::platform
