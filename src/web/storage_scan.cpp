#include "web/storage_scan.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/path_text.hpp"
#include "core/thread_start.hpp"
#include "platform/thread_name.hpp"

namespace zirtavo::web {

namespace {

// The body of "storage-inventory": it owns the path, its copy of the flag and the sending end,
// and shares nothing else. When the serving side is gone the message simply goes nowhere.
void scan(const Lister& lister, const std::string& path, const std::atomic<bool>& cancel,
          std::promise<ScanOutcome>& sender) {
  platform::set_current_thread_name("storage-inventory");
  try {
    auto listing = lister(path_from_utf8(path), cancel);
    if (listing) {
      sender.set_value(std::move(*listing));
    } else {
      sender.set_value(path + ": " + listing.error().message);
    }
  } catch (...) {
    // Nothing is sent: the promise is dropped unfulfilled and the serving side reads the
    // broken channel as an interrupted scan.
  }
}

}  // namespace

StorageScan::StorageScan(Lister lister, std::chrono::milliseconds grace) : lister_(std::move(lister)), grace_(grace) {}

StorageScan::~StorageScan() { stop(); }

std::optional<Reply> StorageScan::start(std::string path) {
  if (abandoned_ && abandoned_->ended->load()) abandoned_.reset();
  if (running() || abandoned_) return error(409, "Une analyse du stockage est d\u00e9j\u00e0 en cours.");

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto walk_ended = std::make_shared<std::atomic<bool>>(false);
  auto sender = std::make_shared<std::promise<ScanOutcome>>();
  std::future<ScanOutcome> receiver = sender->get_future();
  // The thread is never joined: it may outlive the dashboard, so it holds only what it owns.
  auto started = start_detached_thread([lister = lister_, path, cancel, walk_ended, sender] {
    scan(lister, path, *cancel, *sender);
    walk_ended->store(true);
  });
  if (!started) return error(500, started.error());

  receiver_ = std::move(receiver);
  walk_ended_ = std::move(walk_ended);
  cancel_ = std::move(cancel);
  path_ = std::move(path);
  stopped_at_.reset();
  finished_.reset();
  return std::nullopt;
}

void StorageScan::stop() {
  if (!cancel_) return;
  cancel_->store(true);
  if (!stopped_at_) stopped_at_ = std::chrono::steady_clock::now();
}

bool StorageScan::holds_the_disk() const {
  if (running()) return true;
  return abandoned_ && !abandoned_->ended->load() &&
         std::chrono::steady_clock::now() - abandoned_->since < grace_;
}

bool StorageScan::wait_for_walks(std::chrono::steady_clock::time_point deadline) const {
  const auto ended = [this] {
    return (!walk_ended_ || walk_ended_->load()) && (!abandoned_ || abandoned_->ended->load());
  };
  while (!ended()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (abandoned_ && !abandoned_->ended->load() && std::chrono::steady_clock::now() - abandoned_->since >= grace_) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void StorageScan::collect() {
  if (abandoned_ && abandoned_->ended->load()) abandoned_.reset();
  if (!receiver_) return;
  if (receiver_->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    try {
      finish(receiver_->get());
    } catch (const std::future_error&) {
      finish(Message(scan_interrupted_message));
    }
  } else if (stopped_at_ && std::chrono::steady_clock::now() - *stopped_at_ >= stopped_scan_wait) {
    // The scan was told to stop and has not ended: its thread is stuck in the system (a folder
    // on a volume that no longer answers). It is left behind, and whatever it sends later goes
    // nowhere; its walk is watched until it ends.
    finish(Message(path_ + ": " + std::string(storage::cancelled_message)));
    abandoned_ = Abandoned{walk_ended_, std::chrono::steady_clock::now()};
  } else {
    return;
  }
  receiver_.reset();
  walk_ended_.reset();
  cancel_.reset();
  stopped_at_.reset();
}

void StorageScan::finish(const ScanOutcome& outcome) {
  if (const auto* message = std::get_if<Message>(&outcome)) {
    finished_ = json_reply(json::Map{{"error", *message}, {"running", false}});
    return;
  }
  try {
    // Keys in ascending order: "listing" before "running".
    std::string body = "{\"listing\":";
    body += storage::to_map_text(std::get<storage::Listing>(outcome));
    body += ",\"running\":false}";
    finished_ = response("application/json", std::move(body));
  } catch (const std::exception&) {
    finished_ = error(500, "Impossible de g\u00e9n\u00e9rer la r\u00e9ponse.");
  }
}

Reply StorageScan::reply() const {
  if (finished_) return *finished_;
  return json_reply(json::Map{{"running", running()}});
}

}  // namespace zirtavo::web
