#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

namespace zirtavo::platform {

Result<void> fill_random(std::span<std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("could not obtain random bytes: " + std::system_category().message(errno));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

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
