#include "web/server_state.hpp"

#include <utility>

namespace zirtavo::web {

ServerState make_server_state(std::string listen_address, Session session, Host host, std::atomic<bool>& quit) {
  std::string origin = "http://" + listen_address;
  return ServerState{std::move(listen_address), std::move(origin), std::move(session), std::move(host), quit};
}

}  // namespace zirtavo::web
