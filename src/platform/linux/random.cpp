/*
 * Fills a buffer with random bytes from the kernel, repeating the request until it is full.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace zirtavo::platform {

Result<void> fill_random(std::span<std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("could not obtain random bytes: " + std::system_category().message(errno));
    }
    // getrandom may deliver fewer bytes than asked, so the next round continues behind them.
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace zirtavo::platform
