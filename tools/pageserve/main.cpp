// mk-pageserve: the embedded page over plain HTTP on loopback, answered by the
// shell's own asset server (same files, same content-security policy), so a
// browser can test the page exactly as the window gets it.
//
//   mk-pageserve [--port N]     (0 or no option: a free port)
//
// The first line on standard output is "mk-pageserve listening on
// http://127.0.0.1:PORT"; it serves until SIGTERM or SIGINT.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_config.hpp"
#include "shell/asset_server.hpp"

int main(int argc, char** argv) {
  // SIGTERM and SIGINT are taken by the waiter thread below; every thread
  // started from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (std::from_chars(value.data(), value.data() + value.size(), port).ec != std::errc{}) {
        std::cerr << "mk-pageserve: --port wants a number\n";
        return 2;
      }
    } else {
      std::cerr << "usage: mk-pageserve [--port N]\n";
      return 2;
    }
  }
  auto config = mk::AppConfig::from_build();
  if (!config) {
    std::cerr << "mk-pageserve: " << config.error() << '\n';
    return 2;
  }
  const mk::shell::AssetServer assets(mk::shell::embedded_assets(), config->csp);

  httplib::Server server;
  server.Get(".*", [&assets](const httplib::Request& request, httplib::Response& response) {
    const mk::shell::ServedFile file = assets.serve(request.path);
    response.status = file.status;
    if (file.content_security_policy) {
      response.set_header("Content-Security-Policy", *file.content_security_policy);
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(file.body, file.content_type);
  });
  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                              : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::cerr << "mk-pageserve: cannot listen on 127.0.0.1:" << port << '\n';
    return 1;
  }
  std::thread([&server, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  }).detach();
  std::cout << "mk-pageserve listening on http://127.0.0.1:" << bound << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
