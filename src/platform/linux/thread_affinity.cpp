/*
 * Builds a processor bit set sized to the highest number requested and hands it to the calling
 * thread as its affinity, reporting an empty list, a failed allocation or a system refusal as an
 * error.
 */
#include "platform/thread_affinity.hpp"

#include <pthread.h>
#include <sched.h>

#include <memory>
#include <system_error>

namespace zirtavo::platform {

Result<void> pin_current_thread(const std::vector<std::uint32_t>& processors) {
  if (processors.empty()) return fail("No logical processor to pin the thread to");
  std::uint32_t highest = 0;
  for (const std::uint32_t processor : processors) highest = std::max(highest, processor);
  // A dynamically sized set, so that machines with more processors than
  // CPU_SETSIZE work too.
  const std::size_t count = std::max<std::size_t>(highest + 1, CPU_SETSIZE);
  const std::size_t bytes = CPU_ALLOC_SIZE(count);
  const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(count), [](cpu_set_t* s) { CPU_FREE(s); });
  if (!set) return fail("Cannot allocate a processor set");
  // CPU_ALLOC leaves the bits uninitialised, so without this the thread could be allowed on
  // processors nobody listed.
  CPU_ZERO_S(bytes, set.get());
  for (const std::uint32_t processor : processors) CPU_SET_S(processor, bytes, set.get());
  const int error = pthread_setaffinity_np(pthread_self(), bytes, set.get());
  // The pthread call returns its error number instead of setting errno.
  if (error != 0) return fail("pthread_setaffinity_np failed: " + std::system_category().message(error));
  return {};
}

}  // namespace zirtavo::platform
