#include "web/server.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/thread_start.hpp"
#include "platform/browser.hpp"
#include "platform/interrupt.hpp"
#include "platform/process_end.hpp"
#include "platform/thread_name.hpp"
#include "web/http_server.hpp"
#include "web/pipeline.hpp"
#include "web/server_state.hpp"
#include "web/session.hpp"

namespace zirtavo::web {
namespace {

constexpr std::string_view open_failure = "Impossible d’ouvrir le navigateur. Ouvre le lien affiché. ";

// Said once, when the system could not tell whose program a connection came from.
constexpr std::string_view owner_check_off =
    "Le contrôle de l’utilisateur des connexions est désactivé : le système ne dit pas à qui elles appartiennent.\n";

// How long the serving loop waits for a request before it looks at the quit flag again, and
// how long while later replies are awaited.
constexpr std::chrono::milliseconds turn{200};
constexpr std::chrono::milliseconds short_turn{20};

constexpr std::string_view unanswered = "Impossible de générer la réponse.";

// How long quitting waits for a stopped test (a storage pass being flushed to slow media, a
// round of the GPU loop) and a stopped scan to end.
constexpr std::chrono::seconds quit_deadline{6};

// A request whose reply comes later, and the connection waiting for it.
struct Waiting {
  std::uint64_t connection = 0;
  LateReply reply;
};

// The pipeline's answer; nothing that is thrown (no memory, for example) gets past it.
Answer answer(const Request& request, ServerState& state) {
  try {
    return handle_request(request, state, MonotonicClock::now());
  } catch (...) {
    return error(500, unanswered);
  }
}

// Sends every later reply that has become ready and keeps the others.
void send_ready(std::vector<Waiting>& waiting, HttpServer& server) {
  for (auto it = waiting.begin(); it != waiting.end();) {
    std::optional<Reply> reply;
    try {
      reply = it->reply();
    } catch (...) {
      reply = error(500, unanswered);
    }
    if (!reply) {
      ++it;
      continue;
    }
    server.send(it->connection, std::move(*reply));
    it = waiting.erase(it);
  }
}

// Hands the opener the address on the thread "open-browser" and does not wait for it: the
// system's opener may take a while, or even run the browser in the foreground. The thread is
// detached, so quitting never waits for a browser; it shares nothing but its own copy of the
// address.
void open_browser(std::string address, std::ostream& err) {
  auto started = start_detached_thread([address = std::move(address), &err] {
    try {
      platform::set_current_thread_name("open-browser");
      if (auto opened = platform::open_in_browser(address); !opened) {
        err << std::string(open_failure) + opened.error() + "\n" << std::flush;
      }
    } catch (...) {
      // Not even the failure line could be made (no memory): the link printed at start stays
      // the way in.
    }
  });
  if (!started) {
    err << std::string(open_failure) + started.error() + "\n" << std::flush;
  }
}

// Ctrl-C sets the quit flag while the server runs.
class InterruptRoute {
 public:
  explicit InterruptRoute(std::atomic<bool>& flag) : flag_(flag) {}
  ~InterruptRoute() { platform::detach_interrupt_handler(flag_); }
  InterruptRoute(const InterruptRoute&) = delete;
  InterruptRoute& operator=(const InterruptRoute&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

Result<int> serve(const Host& host, const UiOptions& options, std::ostream& out, std::ostream& err) {
  auto server = HttpServer::start("127.0.0.1", options.port);
  if (!server) return fail(server.error());
  const std::string listen_address = (*server)->listen_address();

  auto session = Session::create(!options.no_open, MonotonicClock::now());
  if (!session) return fail(session.error());
  const std::string address = dashboard_address(listen_address, options.installers, *session);

  std::atomic<bool> quit{false};
  if (auto installed = platform::install_interrupt_handler(quit); !installed) return fail(installed.error());
  const InterruptRoute interrupt_route(quit);

  out << "Zirtavo Check  " << address << '\n' << std::flush;
  // The opener gets the printed address itself: the launch secret in it is worth nothing to
  // another local user, whose connections the server refuses.
  if (!options.no_open) open_browser(address, err);

  Engine engine = machine_engine();
  engine.journal_folder = options.journal;
  ServerState state = make_server_state(listen_address, std::move(*session), host, quit, std::move(engine));
  std::vector<Waiting> waiting;
  bool owner_check_reported = false;
  while (!quit.load()) {
    auto incoming = (*server)->next(waiting.empty() ? turn : short_turn);
    if (!incoming) return fail(incoming.error());
    // Whether or not a request came: a finished scan's outcome is taken and a finished test
    // thread joined, so the request below sees both.
    state.dashboard.tick();
    if (*incoming) {
      Answer given = answer((*incoming)->request, state);
      if (auto* reply = std::get_if<Reply>(&given)) {
        (*server)->send((*incoming)->connection, std::move(*reply));
      } else {
        waiting.push_back(Waiting{(*incoming)->connection, std::move(std::get<LateReply>(given))});
      }
    }
    send_ready(waiting, **server);
    if (!owner_check_reported && (*server)->owner_check_off()) {
      owner_check_reported = true;
      err << std::string(owner_check_off) << std::flush;
    }
  }
  // The test, the scan and a pending check are told to stop at once; the HTTP side then sends
  // the replies under way (the quit's own) and closes. The threads that stop in time are
  // joined; if one is still stuck in the system after that (a volume that no longer answers),
  // the process ends at once, so that no destructor or exit handler runs beside it.
  state.dashboard.finish(std::chrono::steady_clock::now());
  server->reset();
  if (!state.dashboard.finish(std::chrono::steady_clock::now() + quit_deadline)) {
    out.flush();
    err.flush();
    platform::end_process_now(0);
  }
  return 0;
}

}  // namespace zirtavo::web
