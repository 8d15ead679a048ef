/*
 * Assembles the server's state from its parts, computing the expected origin and the host reply
 * once.
 */
#include "web/server_state.hpp"

#include <utility>

namespace zirtavo::web {

ServerState make_server_state(std::string listen_address, Session session, Host host, std::atomic<bool>& quit,
                              Engine engine) {
  // The origin and the host reply are built first because the return statement moves
  // `listen_address` and `host` away.
  std::string origin = "http://" + listen_address;
  Reply host_reply = json_reply(to_json(host));
  return ServerState{std::move(listen_address), std::move(origin), std::move(session), std::move(host),
                     std::move(host_reply), quit, Dashboard(std::move(engine))};
}

}  // namespace zirtavo::web
