#pragma once
// What the request pipeline and the routes work on: the state that `serve` holds for the life
// of the server. Owned and touched by the serving thread only, except the quit flag, which the
// Ctrl-C handler also sets.

#include <atomic>
#include <string>

#include "main/host.hpp"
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
};

// The state of a server listening on `listen_address`.
ServerState make_server_state(std::string listen_address, Session session, Host host, std::atomic<bool>& quit);

}  // namespace zirtavo::web
