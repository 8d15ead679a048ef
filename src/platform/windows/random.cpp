// Random bytes from ProcessPrng, the generator behind every other Windows random API since
// Windows 10, loaded from bcryptprimitives.dll at run time; where it is missing,
// BCryptGenRandom with the system's preferred generator.

#include "platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

// Looked up once; the module stays loaded for the life of the process.
ProcessPrngFunction process_prng() {
  static const ProcessPrngFunction function = [] {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFunction{nullptr};
    return reinterpret_cast<ProcessPrngFunction>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return function;
}

}  // namespace

Result<void> fill_random(std::span<std::byte> bytes) {
  auto* data = reinterpret_cast<PBYTE>(bytes.data());
  if (const auto prng = process_prng(); prng != nullptr) {
    if (!prng(data, bytes.size())) return fail("could not obtain random bytes: ProcessPrng failed");
    return {};
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ULONG length = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    const NTSTATUS status = BCryptGenRandom(nullptr, data + done, length, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      return fail("could not obtain random bytes: BCryptGenRandom failed with status " +
                  std::to_string(static_cast<unsigned long>(status)));
    }
    done += length;
  }
  return {};
}

}  // namespace zirtavo::platform
