#pragma once
// What the request pipeline and the routes work on: the state that `serve` holds for the life
// of the server. Owned and touched by the serving thread only, except the quit flag, which the
// Ctrl-C handler also sets.

#include <atomic>
#include <string>

#include "report/host.hpp"
#include "web/dashboard.hpp"
#include "web/reply.hpp"
#include "web/session.hpp"

namespace zirtavo::web {

struct ServerState {
  // "127.0.0.1:" and the bound port; the Host check compares against it.
  std::string listen_address;
  // "http://" + listen_address; the Origin check compares against it.
  std::string expected_origin;
  Session session;
  // The inventory taken before the server started, and its reply (written once: it never
  // changes while the server runs).
  Host host;
  Reply host_reply;
  std::atomic<bool>& quit;
  // The test engine and the folder scan behind the API. Dropped with the state when the server
  // ends: a running test is stopped and waited for a moment, a running scan is told to stop, and
  // no thread stuck in the system is waited for.
  Dashboard dashboard;
};

// The state of a server listening on `listen_address`, with an idle dashboard that runs on
// `engine`.
ServerState make_server_state(std::string listen_address, Session session, Host host, std::atomic<bool>& quit,
                              Engine engine = machine_engine());

}  // namespace zirtavo::web
