#pragma once
// The dashboard's folder scan: one directory size listing at a time on the background thread
// "storage-inventory", whose single outcome (the listing or a message) comes back to the
// serving thread through a one-message channel. The serving thread never waits for the scan:
// it only looks whether the message has arrived.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "core/result.hpp"
#include "storage/listing.hpp"
#include "web/reply.hpp"

namespace zirtavo::web {

// The listing the scan thread runs; tests put their own in its place.
using Lister = std::function<tl::expected<storage::Listing, storage::ListError>(const std::filesystem::path&,
                                                                                const std::atomic<bool>&)>;

// What a finished scan left: the listing, or the message shown in its place.
using ScanOutcome = std::variant<storage::Listing, Message>;

// How long the walk of a stopped scan that sent nothing may keep tests from starting.
inline constexpr std::chrono::seconds abandoned_walk_grace{5};

// How long a stopped scan may take to send its outcome before it is left behind.
inline constexpr std::chrono::milliseconds stopped_scan_wait{500};

// The outcome of a scan whose thread ended without sending anything.
inline constexpr std::string_view scan_interrupted_message = "L\u2019analyse du stockage a \u00e9t\u00e9 interrompue.";

class StorageScan {
 public:
  // `grace`: how long a walk left behind keeps tests from starting.
  explicit StorageScan(Lister lister = storage::list,
                       std::chrono::milliseconds grace = std::chrono::milliseconds(abandoned_walk_grace));
  // Tells a running scan to stop, without waiting for it.
  ~StorageScan();

  StorageScan(const StorageScan&) = delete;
  StorageScan& operator=(const StorageScan&) = delete;

  // Starts scanning `path` (kept as sent, for the messages). Refused with 409 while a scan
  // runs or the walk of a scan left behind has not ended (at most one such walk exists), and
  // with 500 and the system's text when the thread cannot be started.
  std::optional<Reply> start(std::string path);

  // Asks the running scan, if any, to stop; it counts as running until its message is collected.
  void stop();

  // Takes the scan's message if it has arrived; never waits. A scan told to stop that has sent
  // nothing `stopped_scan_wait` later is stuck in the system: it is left behind and counts as
  // cancelled ("<path>: Analyse annulée.").
  void collect();

  // True from a start until the scan's message has been collected.
  bool running() const { return receiver_.has_value(); }

  // True while a scan runs, or while the walk of a scan left behind has not ended and was left
  // less than the grace ago: it may still be reading the disk, so no test starts
  // beside it. A walk still going after that is stuck in the system (a volume that no longer
  // answers) and holds up nothing but the next scan.
  bool holds_the_disk() const;

  // Waits until the walk of the running scan and of the scan left behind have ended, or
  // `deadline` has passed; true when no walk is left. A walk left behind past its grace is
  // stuck for good and not waited for. Used when the program ends.
  bool wait_for_walks(std::chrono::steady_clock::time_point deadline) const;

  // The scan state: {"running": false, "listing": ...}, {"running": false, "error": ...}, or
  // only "running" when no scan has finished since the last start. A finished scan's state is
  // written once, when its outcome is collected, and every reply shares that text.
  Reply reply() const;

 private:
  // Keeps the reply of a finished scan in place of its outcome.
  void finish(const ScanOutcome& outcome);

  // A walk left behind: its end, and when it was left.
  struct Abandoned {
    std::shared_ptr<const std::atomic<bool>> ended;
    std::chrono::steady_clock::time_point since;
  };

  Lister lister_;
  std::chrono::milliseconds grace_;
  std::optional<std::future<ScanOutcome>> receiver_;
  std::shared_ptr<std::atomic<bool>> walk_ended_;  // set by the scan thread as it ends
  std::optional<Abandoned> abandoned_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::string path_;
  std::optional<std::chrono::steady_clock::time_point> stopped_at_;
  std::optional<Reply> finished_;
};

}  // namespace zirtavo::web
