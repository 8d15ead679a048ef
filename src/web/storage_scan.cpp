#include "web/storage_scan.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/path_text.hpp"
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

StorageScan::StorageScan(Lister lister) : lister_(std::move(lister)) {}

StorageScan::~StorageScan() { stop(); }

std::optional<Reply> StorageScan::start(std::string path) {
  if (running()) return error(409, "Une analyse du stockage est d\u00e9j\u00e0 en cours.");

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::promise<ScanOutcome> sender;
  std::future<ScanOutcome> receiver = sender.get_future();
  try {
    // The thread is never joined: it may outlive the dashboard, so it holds only what it owns.
    std::thread([lister = lister_, path = std::move(path), cancel, sender = std::move(sender)]() mutable {
      scan(lister, path, *cancel, sender);
    }).detach();
  } catch (const std::system_error& failure) {
    return error(500, failure.code().message());
  }

  receiver_ = std::move(receiver);
  cancel_ = std::move(cancel);
  finished_.reset();
  return std::nullopt;
}

void StorageScan::stop() {
  if (cancel_) cancel_->store(true);
}

void StorageScan::collect() {
  if (!receiver_) return;
  if (receiver_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  try {
    finish(receiver_->get());
  } catch (const std::future_error&) {
    finish(Message(scan_interrupted_message));
  }
  receiver_.reset();
  cancel_.reset();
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
