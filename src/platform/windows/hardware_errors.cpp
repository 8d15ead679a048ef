// The hardware's error reports on Windows: the System log's events of the WHEA-Logger, of the
// display driver's recoveries (Display 4101) and of the disk and storage drivers, read through
// EvtQuery/EvtNext by record number since the watch opened, so that no event between two
// readings is lost, each rendered as XML with EvtRender. Every reading runs on a worker within
// the deadline; a log that cannot be queried (Wine has none) is named as unavailable.

#include <windows.h>
#include <winevt.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/detached_call.hpp"
#include "platform/hardware_errors.hpp"
#include "platform/windows/text.hpp"

namespace zirtavo::platform {
namespace {

// Follows the log by position: the constructor notes the newest record number, and a successful
// read fetches matching events above it and moves it forward. Log calls run in detached calls that
// own what they use, so a stalled one can be left behind, and a shared flag stops a second reading
// from starting while the first still runs. records_across_restart takes a separate route that
// selects by time and keeps no position.
constexpr char unavailable[] = "journal des \u00e9v\u00e9nements indisponible";
constexpr char not_answering[] = "ne r\u00e9pond pas dans le d\u00e9lai";
constexpr DWORD batch = 32;
constexpr std::size_t max_events_per_read = 2048;

// An event log handle closed when dropped.
class EventHandle {
 public:
  explicit EventHandle(EVT_HANDLE handle = nullptr) : handle_(handle) {}
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  ~EventHandle() {
    if (handle_ != nullptr) EvtClose(handle_);
  }
  EVT_HANDLE get() const { return handle_; }

 private:
  EVT_HANDLE handle_;
};

// Renders the event's system values in two passes: the first, without a buffer, is expected to
// fail and report the size needed, and the second fills it. The count and type are checked before
// the number is read from the variant.
std::optional<std::uint64_t> record_number(EVT_HANDLE event) {
  EventHandle context(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
  if (context.get() == nullptr) return std::nullopt;
  DWORD used = 0, count = 0;
  EvtRender(context.get(), event, EvtRenderEventValues, 0, nullptr, &used, &count);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || used == 0) return std::nullopt;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[used]);
  if (!EvtRender(context.get(), event, EvtRenderEventValues, used, buffer.get(), &used, &count)) return std::nullopt;
  const auto* values = reinterpret_cast<const EVT_VARIANT*>(buffer.get());
  if (count <= EvtSystemEventRecordId || values[EvtSystemEventRecordId].Type != EvtVarTypeUInt64) return std::nullopt;
  return values[EvtSystemEventRecordId].UInt64Val;
}

std::optional<std::string> event_xml(EVT_HANDLE event) {
  DWORD used = 0, count = 0;
  EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &count);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || used == 0) return std::nullopt;
  // The size is in bytes, and the extra unit guarantees a terminator. For 99 characters and their
  // terminator used is 200, so the string gets 101 units and is cut back to 99 below.
  std::wstring text(used / sizeof(wchar_t) + 1, L'\0');
  if (!EvtRender(nullptr, event, EvtRenderEventXml, used, text.data(), &used, &count)) return std::nullopt;
  text.resize(wcsnlen(text.c_str(), text.size()));
  return windows::utf8(text);
}

struct LogRead {
  bool ok = false;
  std::vector<std::string> xml;
  std::uint64_t last_record = 0;
};

// The newest record of the System log (0 when it is empty); nothing when it cannot be read.
std::optional<std::uint64_t> newest_record() {
  EventHandle query(EvtQuery(nullptr, L"System", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
  if (query.get() == nullptr) return std::nullopt;
  EVT_HANDLE event = nullptr;
  DWORD returned = 0;
  if (!EvtNext(query.get(), 1, &event, 2000, 0, &returned)) {
    // An empty log ends at once with no more items; returning 0 makes every later record count as
    // new.
    return GetLastError() == ERROR_NO_MORE_ITEMS ? std::optional<std::uint64_t>(0) : std::nullopt;
  }
  EventHandle held(event);
  return record_number(event);
}

// The hardware events after `after`, oldest first.
LogRead events_after(std::uint64_t after) {
  LogRead read;
  read.last_record = after;
  const std::wstring path =
      L"*[System[(Provider[@Name='Microsoft-Windows-WHEA-Logger'] or (Provider[@Name='Display'] and EventID=4101)"
      L" or Provider[@Name='disk'] or Provider[@Name='stornvme'] or Provider[@Name='storahci']) and EventRecordID > " +
      std::to_wstring(after) + L"]]";
  EventHandle query(EvtQuery(nullptr, L"System", path.c_str(), EvtQueryChannelPath | EvtQueryForwardDirection));
  if (query.get() == nullptr) return read;
  for (;;) {
    EVT_HANDLE events[batch];
    DWORD returned = 0;
    if (!EvtNext(query.get(), batch, events, 1000, 0, &returned)) {
      // Running out of items is the one good ending. After a timeout or another error ok stays
      // false, and read_log then drops the partial list and keeps its old position, so the next
      // reading covers the same range again.
      read.ok = GetLastError() == ERROR_NO_MORE_ITEMS;
      return read;
    }
    for (DWORD i = 0; i < returned; ++i) {
      EventHandle held(events[i]);
      // The position moves before the cap is tested. With 2100 matching events, 2048 are rendered,
      // yet last_record reaches the last one and the next reading starts after it.
      if (const auto number = record_number(events[i]); number && *number > read.last_record)
        read.last_record = *number;
      if (read.xml.size() >= max_events_per_read) continue;
      if (auto xml = event_xml(events[i])) read.xml.push_back(std::move(*xml));
    }
  }
}

class WindowsHardwareErrorSources final : public HardwareErrorSources {
 public:
  // Waits up to the deadline for the starting position. The outer optional tells whether the
  // worker answered in time, the inner one whether the log could be read. watched is set nowhere
  // else, so a log that fails here stays unwatched for the object's life.
  explicit WindowsHardwareErrorSources(std::chrono::milliseconds deadline) : deadline_(deadline) {
    auto call = DetachedCall<std::optional<std::uint64_t>>::start([] { return newest_record(); });
    if (!call) {
      state_.reason = unavailable;
      return;
    }
    const auto found = call->take_by(std::chrono::steady_clock::now() + deadline_);
    if (!found) {
      state_.reason = not_answering;
    } else if (!*found) {
      state_.reason = unavailable;
    } else {
      last_record_ = **found;
      state_.watched = true;
    }
  }

  ErrorReading read(bool) override {
    ErrorReading reading;
    reading.sources = {state_};
    if (state_.watched) read_log(reading);
    return reading;
  }

  std::string pci_name(const std::string&) override { return {}; }

 private:
  void read_log(ErrorReading& reading) {
    const auto stuck = [&reading] { reading.sources = {{"event_log", false, not_answering}}; };
    // A previous value of true means an earlier worker is still inside the log. It alone clears
    // the flag when it ends, so repeated readings cannot pile up stuck threads.
    if (under_way_->exchange(true)) return stuck();
    // The position is copied and the flag shared, so the worker touches nothing of this object and
    // may outlive it.
    auto call = DetachedCall<LogRead>::start([after = last_record_, flag = under_way_] {
      struct Ending {
        std::atomic<bool>& flag;
        ~Ending() { flag.store(false); }
      } ending{*flag};
      return events_after(after);
    });
    if (!call) {
      // No worker was started, so nothing else would clear the flag.
      under_way_->store(false);
      return;
    }
    auto read = call->take_by(std::chrono::steady_clock::now() + deadline_);
    // A late answer is dropped without moving last_record_, so its events are asked for again.
    if (!read) return stuck();
    if (!read->ok) return;
    last_record_ = read->last_record;
    reading.events_xml = std::move(read->xml);
  }

  std::chrono::milliseconds deadline_;
  ErrorSourceState state_{"event_log", false, {}};
  std::uint64_t last_record_ = 0;
  std::shared_ptr<std::atomic<bool>> under_way_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::unique_ptr<HardwareErrorSources> open_hardware_error_sources(const std::filesystem::path&,
                                                                  std::chrono::milliseconds deadline) {
  return std::make_unique<WindowsHardwareErrorSources>(deadline);
}

namespace {

// "2024-03-05T10:15:42.123Z" for the query of events since a time.
std::wstring system_time_text(std::int64_t unix_ms) {
  // Rounds down for times before 1970 too: -1 gives day -1 and a rest of 86399999, which is
  // 23:59:59.999 on 31 December 1969.
  const auto days = unix_ms >= 0 ? unix_ms / 86400000 : (unix_ms - 86399999) / 86400000;
  std::int64_t rest = unix_ms - days * 86400000;
  // Civil date from days since 1970 (Howard Hinnant's algorithm).
  const std::int64_t z = days + 719468;
  // Years are counted from March so that the leap day comes last, in eras of 400 years or 146097
  // days. For 2024-03-05 days is 19787 and z 739255, giving era 5, doe 8770, yoe 24, doy 4 and mp
  // 0, hence 5 March 2024.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const auto y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  wchar_t text[40];
  swprintf(text, 40, L"%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(y), m, d,
           static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
           static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
  return text;
}

KeptAcrossRestart read_whea_since(std::int64_t since_unix_ms) {
  KeptAcrossRestart kept;
  const std::wstring path = L"*[System[Provider[@Name='Microsoft-Windows-WHEA-Logger'] and TimeCreated[@SystemTime>='" +
                            system_time_text(since_unix_ms) + L"']]]";
  EventHandle query(EvtQuery(nullptr, L"System", path.c_str(), EvtQueryChannelPath | EvtQueryForwardDirection));
  if (query.get() == nullptr) {
    kept.reason = unavailable;
    return kept;
  }
  // Set as soon as the query opens, so an empty list with kept true means no matching record was
  // collected.
  kept.kept = true;
  for (;;) {
    EVT_HANDLE events[batch];
    DWORD returned = 0;
    if (!EvtNext(query.get(), batch, events, 1000, 0, &returned)) return kept;
    for (DWORD i = 0; i < returned; ++i) {
      EventHandle held(events[i]);
      if (kept.records.size() >= max_events_per_read) continue;
      if (auto xml = event_xml(events[i])) kept.records.push_back({"event_log", std::nullopt, std::move(*xml)});
    }
  }
}

}  // namespace

KeptAcrossRestart records_across_restart(std::int64_t since_unix_ms, const std::filesystem::path&,
                                         std::chrono::milliseconds deadline) {
  auto call = DetachedCall<KeptAcrossRestart>::start([since_unix_ms] { return read_whea_since(since_unix_ms); });
  if (call) {
    if (auto read = call->take_by(std::chrono::steady_clock::now() + deadline)) return std::move(*read);
  }
  // Reached both when the worker could not start and when it missed the deadline.
  KeptAcrossRestart none;
  none.reason = not_answering;
  return none;
}

std::vector<ErrorSourceState> hardware_error_sources_offered(const std::filesystem::path& root) {
  // Takes one full reading rather than just opening the log, so a log that stalls on reading shows
  // in the states; the events themselves are discarded.
  return open_hardware_error_sources(root)->read(false).sources;
}

}  // namespace zirtavo::platform
