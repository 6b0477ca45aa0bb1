// mk-devserver: the launcher API server for development and tests.
//
// Serves HTTPS on 127.0.0.1 and [::1]. The first line on standard output is
// "mk-devserver listening on https://localhost:PORT" (test fixtures read the
// port from it); one line per request goes to standard error.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "control.hpp"
#include "options.hpp"
#include "service.hpp"
#include "store.hpp"

namespace {

std::atomic<bool> listener_failed{false};

int fail(const std::string& text) {
  std::cerr << "mk-devserver: " << text << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mk::devserver;

  // Writes to a peer that went away must fail as errors, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are taken by sigwait below; every thread started from
  // here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "mk-devserver: " << options.error() << "\n" << usage_text();
    return 2;
  }
  if (options->help) {
    std::cout << usage_text();
    return 0;
  }

  auto store = Store::create(options->demo_password);
  if (!store) return fail(store.error());
  Control control(
      Defaults{options->game_version, options->clear_cache, options->archive, options->release},
      **store);
  Service service(*options, **store, control);
  auto port = service.bind();
  if (!port) return fail(port.error());
  const std::string origin = "https://localhost:" + std::to_string(*port);
  control.set_origin(origin);
  if (auto ready = control.reset(); !ready) return fail(ready.error());

  service.start([] {
    listener_failed = true;
    ::kill(::getpid(), SIGTERM);
  });
  std::cout << "mk-devserver listening on " << origin << std::endl;
  std::cout << "demo account: " << kDemoEmail << " / " << options->demo_password << std::endl;
  if (options->control)
    std::cout << "test steering enabled under " << origin << "/__control/" << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  service.stop();
  return listener_failed ? 1 : 0;
}
