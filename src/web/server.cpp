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
#include "platform/thread_name.hpp"
#include "web/http_server.hpp"
#include "web/pipeline.hpp"
#include "web/server_state.hpp"
#include "web/session.hpp"

namespace zirtavo::web {
namespace {

constexpr std::string_view open_failure = "Impossible d’ouvrir le navigateur. Ouvre le lien affiché. ";

// How long the serving loop waits for a request before it looks at the quit flag again, and
// how long while later replies are awaited.
constexpr std::chrono::milliseconds turn{200};
constexpr std::chrono::milliseconds short_turn{20};

constexpr std::string_view unanswered = "Impossible de générer la réponse.";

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

// Hands the opener its argument on the thread "open-browser" and does not wait for it: the
// system's opener may take a while, or even run the browser in the foreground. The thread is
// detached, so quitting never waits for a browser; it shares nothing but its own copy of the
// argument.
void open_browser(std::string argument, std::ostream& err) {
  auto started = start_thread([argument = std::move(argument), &err] {
    try {
      platform::set_current_thread_name("open-browser");
      if (auto opened = platform::open_in_browser(argument); !opened) {
        err << std::string(open_failure) + opened.error() + "\n" << std::flush;
      }
    } catch (...) {
      // Not even the failure line could be made (no memory): the link printed at start stays
      // the way in.
    }
  });
  if (!started) {
    err << std::string(open_failure) + started.error() + "\n" << std::flush;
    return;
  }
  started->detach();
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
  // What the opener was given (the launch link's private page on Linux), kept until the link
  // is traded or expires, or the server ends.
  std::optional<platform::BrowserHandoff> handoff;
  if (!options.no_open) {
    auto prepared = platform::BrowserHandoff::prepare(address);
    if (prepared) {
      handoff.emplace(std::move(*prepared));
      open_browser(handoff->argument(), err);
    } else {
      err << std::string(open_failure) + prepared.error() + "\n" << std::flush;
    }
  }

  Engine engine = machine_engine();
  engine.journal_folder = options.journal;
  ServerState state = make_server_state(listen_address, std::move(*session), host, quit, std::move(engine));
  std::vector<Waiting> waiting;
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
    if (handoff) {
      const auto& launch = state.session.launch();
      if (!launch || MonotonicClock::now() >= launch->expiry) handoff.reset();
    }
  }
  // Returning drops the later replies still awaited and the state: its dashboard stops a
  // running test and waits a moment for it, and leaves a running scan or detection behind.
  return 0;
}

}  // namespace zirtavo::web
