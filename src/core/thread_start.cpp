/*
 * Keeps one hook pointer for all threads, loaded once per call so that a concurrent `set` cannot
 * null it between check and use.
 */
#include "core/thread_start.hpp"

#include <atomic>

namespace zirtavo::thread_start_seam {

namespace {

std::atomic<Hook> installed{nullptr};

}  // namespace

void set(Hook hook) { installed.store(hook); }

void before_start() {
  if (const Hook hook = installed.load()) hook();
}

}  // namespace zirtavo::thread_start_seam
