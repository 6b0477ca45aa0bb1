#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mk::test {

// A forward proxy on 127.0.0.1 for tests, on a free port, stopped at the end of the scope.
// Each connection sends one request head: CONNECT host:port opens a tunnel to that host
// (bytes copied both ways until either side closes) unless the proxy was told to refuse,
// and a GET of a path it was given a body for answers that body (a configuration script).
// It keeps every byte clients sent it, the tunnels' included, so that a test can show what
// a proxy could read.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Answer CONNECT with this status (403, 407, …) and close; 0 tunnels again.
  void refuse_with(int status);
  // Answer "GET path" with `body`.
  void serve(const std::string& path, const std::string& body);

  // The first line of each request head, in arrival order.
  std::vector<std::string> requests() const;
  // Each request's head, up to its blank line.
  std::vector<std::string> heads() const;
  // Every byte clients sent, one connection after another.
  std::string received() const;

  // Closes the listener and every connection; the port is free afterwards.
  void stop();

  // A port on 127.0.0.1 that nothing listens on (found free, then let go).
  static int unused_port();

 private:
  void accept_loop();
  void serve_connection(int client, std::size_t index);
  void record(std::size_t index, const char* data, std::size_t size);

  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to on stop, so that every poll ends
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  int refusal_ = 0;
  std::map<std::string, std::string> bodies_;
  std::vector<std::string> requests_;
  std::vector<std::string> heads_;
  std::vector<std::string> received_;  // per connection
  std::vector<std::thread> workers_;
};

}  // namespace mk::test
