#include "core/thread_start.hpp"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <memory>

namespace zirtavo::thread_start_seam {

namespace {

std::atomic<Hook> installed{nullptr};

}  // namespace

void set(Hook hook) { installed.store(hook); }

void before_start() {
  if (const Hook hook = installed.load()) hook();
}

}  // namespace zirtavo::thread_start_seam

namespace zirtavo {

namespace {

void* run_detached(void* raw) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  try {
    (*body)();
  } catch (...) {
    // As for any thread of the program: an exception that escapes its body ends the process.
    std::terminate();
  }
  return nullptr;
}

// Owns a thread attribute set to start threads detached.
class DetachedAttribute {
 public:
  DetachedAttribute() {
    error_ = pthread_attr_init(&attribute_);
    if (error_ == 0) {
      initialised_ = true;
      error_ = pthread_attr_setdetachstate(&attribute_, PTHREAD_CREATE_DETACHED);
    }
  }
  ~DetachedAttribute() {
    if (initialised_) pthread_attr_destroy(&attribute_);
  }
  DetachedAttribute(const DetachedAttribute&) = delete;
  DetachedAttribute& operator=(const DetachedAttribute&) = delete;

  int error() const { return error_; }
  const pthread_attr_t* get() const { return &attribute_; }

 private:
  pthread_attr_t attribute_{};
  bool initialised_ = false;
  int error_ = 0;
};

}  // namespace

Result<void> start_detached_thread(std::function<void()> body) {
  try {
    thread_start_seam::before_start();
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    const DetachedAttribute attribute;
    int error = attribute.error();
    if (error == 0) {
      pthread_t started{};
      error = pthread_create(&started, attribute.get(), run_detached, owned.get());
    }
    // The same text as a thread that std::thread could not start.
    if (error != 0) return fail(std::generic_category().message(error));
    static_cast<void>(owned.release());  // the thread owns it now
    return {};
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  } catch (const std::bad_alloc&) {
    return fail("Not enough memory to start a thread");
  }
}

}  // namespace zirtavo
