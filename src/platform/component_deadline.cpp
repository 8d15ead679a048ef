// The temperature components read with a deadline: the list of the system is opened and
// refreshed on threads of their own, and only while no earlier read is still stuck.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/detached_call.hpp"
#include "core/thread_start.hpp"
#include "platform/system.hpp"
#include "platform/thread_name.hpp"

namespace zirtavo::platform {
namespace {

// What the reading thread hands back. The list of the system is refreshed by one thread at a
// time: a new read starts only once the last one has ended.
struct Reading {
  std::mutex mutex;
  std::condition_variable ended;
  bool under_way = false;
  std::vector<Component> components;
};

class ComponentsWithDeadline final : public ComponentList {
 public:
  ComponentsWithDeadline(std::shared_ptr<ComponentList> system, std::chrono::milliseconds deadline)
      : system_(std::move(system)), deadline_(deadline), reading_(std::make_shared<Reading>()),
        components_(system_->components()) {}

  void refresh() override {
    {
      const std::lock_guard lock(reading_->mutex);
      if (reading_->under_way) {
        // The last read is still stuck: no temperature this time.
        components_.clear();
        return;
      }
      reading_->under_way = true;
    }
    auto started = start_detached_thread([system = system_, reading = reading_] {
      set_current_thread_name("sensor-read");
      std::vector<Component> read;
      try {
        system->refresh();
        read = system->components();
      } catch (...) {
        // Nothing read: the sample has no temperature.
      }
      const std::lock_guard lock(reading->mutex);
      reading->components = std::move(read);
      reading->under_way = false;
      reading->ended.notify_all();
    });
    std::unique_lock lock(reading_->mutex);
    if (!started) {
      reading_->under_way = false;
      components_.clear();
      return;
    }
    if (reading_->ended.wait_for(lock, deadline_, [this] { return !reading_->under_way; })) {
      components_ = reading_->components;
    } else {
      components_.clear();
    }
  }

  const std::vector<Component>& components() const override { return components_; }

 private:
  // Shared with the reading thread, which may outlive this list.
  std::shared_ptr<ComponentList> system_;
  std::chrono::milliseconds deadline_;
  std::shared_ptr<Reading> reading_;
  std::vector<Component> components_;
};

}  // namespace

std::unique_ptr<ComponentList> open_component_list_within(const std::filesystem::path& root,
                                                          std::chrono::milliseconds deadline,
                                                          const SensorOpenings& openings) {
  // Another opening under way is waited for within the deadline: only one that is stuck keeps
  // this one from starting.
  const auto limit = std::chrono::steady_clock::now() + deadline;
  while (openings && openings->exchange(true)) {
    if (std::chrono::steady_clock::now() >= limit) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto call = DetachedCall<std::shared_ptr<ComponentList>>::start([root, openings]() -> std::shared_ptr<ComponentList> {
    set_current_thread_name("sensor-read");
    // The mark goes when the opening returns, however it ends.
    struct Ending {
      const SensorOpenings& openings;
      ~Ending() {
        if (openings) openings->store(false);
      }
    } ending{openings};
    auto opened = open_component_list(root);
    if (!opened) return nullptr;
    return std::shared_ptr<ComponentList>(std::move(*opened));
  });
  if (!call) {
    if (openings) openings->store(false);
    return nullptr;
  }
  auto opened = call->take_by(std::chrono::steady_clock::now() + deadline);
  if (!opened || !*opened) return nullptr;
  return std::make_unique<ComponentsWithDeadline>(std::move(*opened), deadline);
}

}  // namespace zirtavo::platform
