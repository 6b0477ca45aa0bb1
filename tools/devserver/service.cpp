/*
 * Runs one HTTPS server per loopback address and takes each request from arrival to its log line.
 * bind() prepares the servers, start() gives each one a thread and stop() ends them, so they must
 * be called in that order. For a request, handle() adds the CORS headers, lets answer() choose a
 * reply and has write_reply() fill the response; httplib then sends the body and calls log_line().
 * The thread-local running carries the start time and byte count from handle() to log_line(),
 * while stopper_ lets stop() interrupt waits inside answers.
 */
#include "service.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "base/result.hpp"
#include "routes.hpp"
#include "transfer.hpp"

namespace mk::devserver {
namespace {

using Steady = std::chrono::steady_clock;

// What the log line needs of the request running on this thread; httplib calls
// the handler, writes the body and calls the logger all on one thread.
struct Running {
  Steady::time_point started;
  // Shared because a streamed body is sent after handle() has returned, and its provider still
  // adds to the count.
  std::shared_ptr<SentCount> sent;
};
// Set by handle() and emptied by log_line(). Pool threads serve one request after another, so a
// leftover value would give the next request the wrong start time.
thread_local std::optional<Running> running;

std::mutex log_mutex;

// The slash matters: "/__control/x" is a control path, "/__controlled" is an ordinary one.
bool is_control_path(const std::string& path) {
  return path == "/__control" || path.starts_with("/__control/");
}

// Paths arrive percent-decoded: keep control characters out of the log.
std::string printable(std::string_view text) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up, and so UTF-8 names, intact; as negative chars they
  // would all test below 0x20. A newline (0x0a) becomes '?', so one request stays on one line.
  for (unsigned char c : text) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return out;
}

void log_line(const httplib::Request& request, const httplib::Response& response) {
  // Used when the request never reached handle(). A streamed reply leaves response.body empty, so
  // its size has to come from the shared count instead.
  std::uint64_t bytes = response.body.size();
  long long ms = 0;
  if (running) {
    bytes = running->sent->bytes;
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - running->started)
             .count();
    running.reset();
  }
  // Only method, path, status, size and time: never headers, queries or bodies,
  // which carry tokens, cookies and passwords.
  std::lock_guard lock(log_mutex);
  std::cerr << request.method << ' ' << printable(request.path) << ' ' << response.status << ' '
            << bytes << " B " << ms << " ms" << std::endl;
}

// Tells bind() why [::1] failed. The port is left at 0, so this bind succeeds whenever the address
// exists, even if the wanted port is taken.
bool ipv6_loopback_usable() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

Reply forced(const EndpointRule& rule) {
  const int status = rule.status.value_or(200);
  if (rule.body) return Reply{status, "text/plain; charset=utf-8", *rule.body, {}};
  return Reply::message(status, "Status " + std::to_string(status) + " set by a test.");
}

}  // namespace

// Only references are kept: options, store and control must outlive the service.
Service::Service(const Options& options, Store& store, Control& control)
    : options_(options), store_(store), control_(control) {}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined here
// even if nobody called stop().
Service::~Service() {
  stop();
}

Result<std::unique_ptr<httplib::SSLServer>> Service::make_listener() {
  auto server = std::make_unique<httplib::SSLServer>(options_.cert.c_str(), options_.key.c_str());
  if (!server->is_valid()) {
    return failure("cannot load the certificate " + options_.cert.string() + " and key " +
                   options_.key.string() + " (scripts/dev-certs.sh makes them)");
  }
  // Not SO_REUSEPORT (httplib's default): a second server on a taken port must fail,
  // not share it.
  server->set_socket_options([](socket_t sock) {
    // Lets a restarted server bind while connections of the previous run are still in TIME_WAIT.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Slow and delayed answers hold a thread each for their whole length.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // An idle kept-alive connection occupies a pool thread too, so it is dropped after three
  // seconds.
  server->set_keep_alive_timeout(3);
  server->set_read_timeout(10);
  server->set_write_timeout(60);
  // 4 << 20 is 4,194,304 bytes; httplib refuses a larger request body with 413.
  server->set_payload_max_length(4 << 20);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  // Each pattern matches every path, because answer() does the routing. httplib sends HEAD
  // requests to the Get handlers as well.
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  server->set_logger(log_line);
  return server;
}

Result<int> Service::bind() {
  // Only a port picked by the system is worth retrying; a requested one gives the same conflict
  // again.
  const int attempts = options_.port == 0 ? 10 : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto v4 = make_listener();
    if (!v4) return failure(v4.error());
    int port = options_.port;
    if (port == 0) {
      port = (*v4)->bind_to_any_port("127.0.0.1");
    } else if (!(*v4)->bind_to_port("127.0.0.1", port)) {
      port = -1;
    }
    if (port <= 0) {
      return failure("cannot listen on 127.0.0.1:" + std::to_string(options_.port));
    }
    auto v6 = make_listener();
    if (!v6) return failure(v6.error());
    if ((*v6)->bind_to_port("::1", port)) {
      listeners_.push_back(std::move(*v4));
      listeners_.push_back(std::move(*v6));
      return port;
    }
    if (!ipv6_loopback_usable()) {
      std::cerr << "[::1] is not available; listening on 127.0.0.1 only" << std::endl;
      listeners_.push_back(std::move(*v4));
      return port;
    }
    // The free port on 127.0.0.1 is taken on [::1]: try another, unless it was asked for.
    if (options_.port != 0) {
      return failure("cannot listen on [::1]:" + std::to_string(port));
    }
  }
  return failure("found no port free on both 127.0.0.1 and [::1]");
}

void Service::start(const std::function<void()>& on_failure) {
  for (auto& listener : listeners_) {
    // on_failure runs on the listener's own thread, so it must not call stop(), which would join
    // that very thread. The raw pointer stays valid because listeners_ keeps the server until
    // after the join.
    threads_.emplace_back([this, server = listener.get(), on_failure] {
      if (!server->listen_after_bind() && !stopper_.stopped()) on_failure();
    });
  }
}

void Service::stop() {
  // The stopper goes first: it wakes answers that are sleeping, which the joins below would
  // otherwise wait for, and it tells start()'s threads that the end is intended. A second call
  // finds no threads left to join.
  stopper_.stop();
  for (auto& listener : listeners_) listener->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void Service::add_cors(const httplib::Request& request, httplib::Response& response,
                       bool preflight) const {
  // Set even for a refused origin, so that a cache does not hand one origin's answer to another.
  response.set_header("Vary", "Origin");
  const std::string origin = request.get_header_value("Origin");
  const auto& allowed = options_.allowed_origins;
  if (origin.empty() || std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) return;
  // Browsers reject "*" together with credentials, so the matching origin is echoed.
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Access-Control-Allow-Credentials", "true");
  response.set_header("Access-Control-Expose-Headers", "set-auth-token");
  if (preflight) {
    response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    const std::string asked = request.get_header_value("Access-Control-Request-Headers");
    response.set_header("Access-Control-Allow-Headers",
                        asked.empty() ? "authorization, content-type, accept" : asked);
    response.set_header("Access-Control-Max-Age", "600");
  }
}

// Control paths come first and are neither counted nor steered, so a rule cannot block the
// requests that would remove it. Preflights are counted but answered before the rules, which
// leaves delays and forced statuses to the real request.
Reply Service::answer(const httplib::Request& request, Shape& shape) {
  if (is_control_path(request.path)) {
    if (!options_.control) return Reply::message(404, "Not found.");
    return control_.handle(request);
  }
  control_.count(request.path);
  if (request.method == "OPTIONS") return Reply{204, "text/plain", std::string(), {}};

  auto rule = control_.rule(request.path);
  if (rule) {
    // Handed back even when the answer is forced, so a forced body can be throttled or cut as
    // well. A rule with only a delay or shape falls through to the normal route.
    shape = rule->shape;
    if (rule->delay.count() > 0 && !stopper_.sleep_until(Steady::now() + rule->delay)) {
      return Reply::message(503, "The server is stopping.");
    }
    if (rule->forces_answer()) return forced(*rule);
  }
  if (auto reply = route(request, store_, control_)) return std::move(*reply);
  return Reply::message(404, "Not found.");
}

void Service::handle(const httplib::Request& request, httplib::Response& response) {
  running = Running{Steady::now(), std::make_shared<SentCount>()};
  // The one boundary where a failure inside a request becomes a 500 answer.
  try {
    const bool control = is_control_path(request.path);
    // With control switched off, its paths get a bare 404 without CORS headers.
    if (!control || options_.control) add_cors(request, response, request.method == "OPTIONS");
    Shape shape;
    Reply reply = answer(request, shape);
    auto written = write_reply(reply, shape, stopper_, running->sent, response);
    if (!written) {
      // The reason, which can name a local file, goes to the log; the client gets a general
      // message.
      std::cerr << "cannot serve " << printable(request.path) << ": " << written.error()
                << std::endl;
      // A text body cannot fail to open.
      (void)write_reply(Reply::message(500, "The file to serve cannot be read."), {}, stopper_,
                        running->sent, response);
    }
  } catch (const std::exception& failure) {
    std::cerr << "request failed: " << failure.what() << std::endl;
    response.status = 500;
    response.set_content(R"({"message":"Internal server error."})", "application/json");
  }
}

}  // namespace mk::devserver
