#include "platform/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace zirtavo::platform {

void set_current_thread_name(std::string_view name) {
  // Linux takes at most 15 bytes plus the terminating zero.
  const std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace zirtavo::platform
