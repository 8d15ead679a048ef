/*
 * Ties API addresses to small handlers that turn a request into a call on the dashboard held in
 * the server state, or answer directly. handle_request looks a route up with find_route after its
 * own checks and calls the handler on the serving thread; whatever a handler throws becomes a 500
 * there. The answer is either a finished reply or a later one, which the serving loop polls until
 * it is ready. Handlers keep nothing between calls: what must last lives in ServerState.
 */
#include "web/routes.hpp"

#include <array>

#include "core/records.hpp"
#include "cores/cycle_request.hpp"
#include "memory_stress/stress_request.hpp"
#include "storage/listing.hpp"
#include "web/assets.hpp"
#include "web/pipeline.hpp"

namespace zirtavo::web {
namespace {

Answer host(const Request&, ServerState& state) { return state.host_reply; }

Answer detect(const Request&, ServerState& state) { return state.dashboard.detect(); }

Answer status(const Request&, ServerState& state) { return state.dashboard.status(); }

Answer run(const Request& request, ServerState& state) {
  // read_json gives nothing when the Content-Type, the size or the text is refused. The empty
  // optional is passed on rather than answered here, so the dashboard words the refusal.
  return state.dashboard.run(read_json(request, parse_test), state.host);
}

Answer check(const Request&, ServerState& state) { return state.dashboard.check(); }

Answer stop(const Request&, ServerState& state) { return state.dashboard.stop(); }

Answer report_json(const Request&, ServerState& state) { return state.dashboard.download(DownloadFormat::json); }

Answer report_csv(const Request&, ServerState& state) { return state.dashboard.download(DownloadFormat::csv); }

Answer report_html(const Request&, ServerState& state) { return state.dashboard.download(DownloadFormat::html); }

Answer advice(const Request&, ServerState& state) { return state.dashboard.advice(); }

Answer start_scan(const Request& request, ServerState& state) {
  return state.dashboard.scan(read_json(request, storage::parse_scan_request));
}

Answer scan_state(const Request&, ServerState& state) { return state.dashboard.scan_state(); }

Answer stop_scan(const Request&, ServerState& state) { return state.dashboard.stop_scan(); }

// Takes no options from the request: this target is not a body route, so the pipeline has already
// refused any body.
Answer start_selftest(const Request&, ServerState& state) { return state.dashboard.selftest(state.host); }

Answer selftest_state(const Request&, ServerState& state) { return state.dashboard.selftest_state(); }

// Follows the steps of read_json, body check first and parser second; a failure of either gives
// nothing, which start_cores hands to the dashboard.
std::optional<cores::CycleRequest> read_cycle_request(const Request& request) {
  const auto body = json_body(request);
  if (!body) return std::nullopt;
  auto parsed = cores::parse_cycle_request(*body);
  if (!parsed) return std::nullopt;
  return *parsed;
}

Answer start_cores(const Request& request, ServerState& state) {
  return state.dashboard.cores(read_cycle_request(request), state.host);
}

Answer cores_state(const Request&, ServerState& state) { return state.dashboard.cores_state(); }

Answer cores_json(const Request&, ServerState& state) { return state.dashboard.cores_download(DownloadFormat::json); }

Answer cores_html(const Request&, ServerState& state) { return state.dashboard.cores_download(DownloadFormat::html); }

// The full-memory test.
Answer start_memory_stress(const Request& request, ServerState& state) {
  return state.dashboard.memory_stress(read_json(request, memory_stress::parse_dashboard_request), state.host);
}

Answer memory_stress_state(const Request&, ServerState& state) { return state.dashboard.memory_stress_state(); }

Answer memory_stress_json(const Request&, ServerState& state) {
  return state.dashboard.memory_stress_download(DownloadFormat::json);
}

Answer memory_stress_html(const Request&, ServerState& state) {
  return state.dashboard.memory_stress_download(DownloadFormat::html);
}

Answer journals(const Request&, ServerState& state) { return state.dashboard.journals(); }

Answer journals_seen(const Request&, ServerState& state) { return state.dashboard.journals_seen(); }

constexpr std::string_view journal_prefix = "/api/journals/";

// The rest of the target is the journal's file name, as sent: never decoded, never a path.
Answer journal_report(const Request& request, ServerState& state) {
  // Relies on find_route having matched the prefix, since substr throws when the target is
  // shorter. "/api/journals/a" gives "a", and the bare prefix gives an empty name. The view points
  // into the request's own target.
  return state.dashboard.journal_report(std::string_view(request.target).substr(journal_prefix.size()));
}

Answer hardware(const Request&, ServerState& state) { return state.dashboard.hardware(); }

Answer hardware_errors(const Request&, ServerState& state) { return state.dashboard.hardware_errors(); }

Answer installers(const Request&, ServerState&) {
  return response("application/json", std::string(installers_catalogue()));
}

// Replies first; the serving loop sees the flag before its next wait and ends.
Answer quit(const Request&, ServerState& state) {
  // Setting the flag before the reply exists loses nothing: the serving loop tests it only at the
  // top of a turn, after this reply has been handed to the server.
  state.quit.store(true);
  return json_reply(json::Map{{"closed", true}});
}

// A route that reads a body must also be listed in the pipeline's is_body_route, or its requests
// get 400 before reaching this table. A GET arrives here only when no page or asset has its
// target.
constexpr std::array routes{
    Route{"GET", "/api/host", host},
    Route{"GET", "/api/detect", detect},
    Route{"GET", "/api/status", status},
    Route{"POST", "/api/run", run},
    Route{"POST", "/api/check", check},
    Route{"POST", "/api/stop", stop},
    Route{"GET", "/api/report.json", report_json},
    Route{"GET", "/api/report.csv", report_csv},
    Route{"GET", "/api/report.html", report_html},
    Route{"GET", "/api/advice", advice},
    Route{"POST", "/api/storage", start_scan},
    Route{"GET", "/api/storage", scan_state},
    Route{"POST", "/api/storage/stop", stop_scan},
    Route{"POST", "/api/selftest", start_selftest},
    Route{"GET", "/api/selftest", selftest_state},
    Route{"POST", "/api/cores", start_cores},
    Route{"GET", "/api/cores", cores_state},
    Route{"GET", "/api/cores/report.json", cores_json},
    Route{"GET", "/api/cores/report.html", cores_html},
    Route{"POST", "/api/memory-stress", start_memory_stress},
    Route{"GET", "/api/memory-stress", memory_stress_state},
    Route{"GET", "/api/memory-stress/report.json", memory_stress_json},
    Route{"GET", "/api/memory-stress/report.html", memory_stress_html},
    Route{"GET", "/api/installers", installers},
    Route{"GET", "/api/journals", journals},
    Route{"POST", "/api/journals/seen", journals_seen},
    Route{"GET", "/api/hardware", hardware},
    Route{"GET", "/api/hardware-errors", hardware_errors},
    Route{"POST", "/api/quit", quit},
};

}  // namespace

// The pointer stays valid after the call because both the table and the journal route have static
// storage. A query is part of the target, so "/api/status?x=1" matches nothing.
const Route* find_route(std::string_view method, std::string_view target) {
  for (const Route& route : routes) {
    if (route.method == method && route.target == target) return &route;
  }
  // Every other GET below the journals is the report of one of them.
  static constexpr Route journal_route{"GET", journal_prefix, journal_report};
  // Tried after the table, so exact entries win. POST "/api/journals/seen" is found above, while a
  // GET of the same target asks for a journal named "seen".
  if (method == journal_route.method && target.starts_with(journal_prefix)) return &journal_route;
  return nullptr;
}

}  // namespace zirtavo::web
