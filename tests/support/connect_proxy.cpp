/*
 * Runs a small HTTP proxy inside the test process, on threads of its own. The constructor binds a
 * loopback port and starts the accepting thread, which gives each accepted connection a worker
 * thread and an index into the recorded bytes. A worker reads one request head, then answers it
 * directly or relays bytes between client and target. Settings and recordings are shared under one
 * mutex, so a test may change or read them while connections are open. Stopping relies on a pipe
 * that the polling loops watch beside their sockets.
 */
#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

namespace mk::test {
namespace {

// Tested before each read, so a head may pass it by up to one 16384-byte block before the
// connection is dropped.
constexpr std::size_t kMaxHead = 64 * 1024;

// Loops because send may take only part: of 10 bytes it may accept 4, leaving 6 for the next
// round. MSG_NOSIGNAL turns a closed peer into a false result where SIGPIPE would end the test
// process. Empty input succeeds without a system call.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Returns a connected socket that the caller must close, or -1 when the name does not resolve or
// no address accepts.
int connect_to(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the resolved addresses in order and ends at the first that connects; a failed one resets
  // fd to -1, which keeps the loop going.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

std::string reason(int status) {
  switch (status) {
    case 403:
      return "Forbidden";
    case 407:
      return "Proxy Authentication Required";
    case 502:
      return "Bad Gateway";
    default:
      return "Refused";
  }
}

}  // namespace

// Leaves the port at 0 in the bind, so the system picks a free one, and getsockname then tells
// which.
ConnectProxy::ConnectProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A constructor that throws gets no destructor call, so the descriptors opened so far are
    // closed here.
    stop();
    throw std::runtime_error("the test proxy cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listener and the pipe as soon as it runs.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  stop();
}

// May be called again: the exchange lets a single byte be written, and joined threads and closed
// descriptors are skipped. That byte is never read, so the pipe stays readable and wakes every
// poll that watches it, however many there are.
void ConnectProxy::stop() {
  if (!stopping_.exchange(true) && wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
  // The acceptor is joined first; after that nothing can add to workers_.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock but joined without it, since a worker may still need the mutex to
    // record bytes before it can end.
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  // Closed only now, when no thread polls them any more; a number closed earlier could be reused
  // for another file.
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int ConnectProxy::unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Read once per request, when its head is complete, so tunnels already open carry on.
void ConnectProxy::refuse_with(int status) {
  std::lock_guard lock(mutex_);
  refusal_ = status;
}

// The path must match the request's exactly, query string included; a second call for the same
// path replaces the body.
void ConnectProxy::serve(const std::string& path, const std::string& body) {
  std::lock_guard lock(mutex_);
  bodies_[path] = body;
}

std::vector<std::string> ConnectProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ConnectProxy::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

std::string ConnectProxy::received() const {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const std::string& bytes : received_) all += bytes;
  return all;
}

// Takes an index, not a reference, because a new connection may grow the vector and move its
// strings.
void ConnectProxy::record(std::size_t index, const char* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  received_[index].append(data, size);
}

void ConnectProxy::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Held until the worker is stored, so the index belongs to this connection and the new
    // thread's first record waits its turn.
    std::lock_guard lock(mutex_);
    received_.emplace_back();
    const std::size_t index = received_.size() - 1;
    // The lambda owns the client socket and closes it whichever way serve_connection returns.
    workers_.emplace_back([this, client, index] {
      serve_connection(client, index);
      ::close(client);
    });
  }
}

void ConnectProxy::serve_connection(int client, std::size_t index) {
  // The request head, up to its blank line; what follows it belongs to the tunnel.
  std::string head;
  char block[16384];
  std::size_t end = std::string::npos;
  // Searches the collected head, not the latest block, so a blank line split across two reads is
  // still found.
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (head.size() > kMaxHead || ::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
    const ssize_t got = ::recv(client, block, sizeof block, 0);
    if (got <= 0) return;
    record(index, block, static_cast<std::size_t>(got));
    head.append(block, static_cast<std::size_t>(got));
  }
  // A client may send tunnel bytes along with its head: after "CONNECT a:1 HTTP/1.1" and the blank
  // line, "XY" ends up here and is passed on once the tunnel stands.
  std::string early = head.substr(end + 4);
  head.resize(end + 4);
  const std::string line = head.substr(0, head.find("\r\n"));
  int refusal = 0;
  std::optional<std::string> body;
  {
    // The request is noted before it is judged, so refused ones are listed too. Refusal and body
    // are copied out, which keeps the sends below outside the lock.
    std::lock_guard lock(mutex_);
    requests_.push_back(line);
    heads_.push_back(head);
    refusal = refusal_;
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    // For "GET /p HTTP/1.1" the spaces are at 3 and 6, so the key is the 2 characters from
    // position 4, "/p".
    if (line.starts_with("GET ") && second != std::string::npos) {
      if (auto found = bodies_.find(line.substr(4, second - 4)); found != bodies_.end()) {
        body = found->second;
      }
    }
  }

  // Handled ahead of the refusal, which therefore affects CONNECT only.
  if (!line.starts_with("CONNECT ")) {
    if (body) {
      (void)send_all(client,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                     "Content-Length: " +
                         std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n" + *body);
    } else {
      (void)send_all(client,
                     "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    return;
  }
  if (refusal != 0) {
    std::string answer = "HTTP/1.1 " + std::to_string(refusal) + " " + reason(refusal) + "\r\n";
    if (refusal == 407) answer += "Proxy-Authenticate: Basic realm=\"test\"\r\n";
    (void)send_all(client, answer + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // "CONNECT host:port HTTP/1.1", the host perhaps a bracketed IPv6 address.
  const std::string authority = line.substr(8, line.find(' ', 8) - 8);
  // The last colon separates the port, as an IPv6 host has colons itself: "[::1]:443" splits at 5
  // into "[::1]" and "443", and the brackets are then removed for the lookup.
  const auto colon = authority.rfind(':');
  std::string host = authority.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const int server =
      colon == std::string::npos ? -1 : connect_to(host, authority.substr(colon + 1));
  if (server < 0) {
    (void)send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // The 200 has to reach the client before any byte from the server, or the client would take
  // tunnel data for the proxy's answer.
  if (!send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") ||
      !send_all(server, early)) {
    ::close(server);
    return;
  }
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 || (fds[2].revents & POLLIN) != 0) break;
    // Any event leads to a read, not just POLLIN: a hangup or error then shows as a result of 0 or
    // less and ends the tunnel.
    if (fds[0].revents != 0) {
      const ssize_t got = ::recv(client, block, sizeof block, 0);
      if (got <= 0) break;
      record(index, block, static_cast<std::size_t>(got));
      if (!send_all(server, std::string_view(block, static_cast<std::size_t>(got)))) break;
    }
    if (fds[1].revents != 0) {
      const ssize_t got = ::recv(server, block, sizeof block, 0);
      if (got <= 0 || !send_all(client, std::string_view(block, static_cast<std::size_t>(got)))) {
        break;
      }
    }
  }
  ::close(server);
}

}  // namespace mk::test
