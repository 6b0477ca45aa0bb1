#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace mk::devserver {

// A body read from disk as it is sent, never held in memory whole.
struct FileBody {
  std::filesystem::path path;
};

// What a route answers, before the transfer shaping of a test is applied.
struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::variant<std::string, FileBody> body;
  std::vector<std::pair<std::string, std::string>> headers;

  static Reply json(int status, const Json& value) {
    return Reply{status, "application/json", value.dump(), {}};
  }
  static Reply message(int status, const std::string& text) {
    return json(status, Json{{"message", text}});
  }
};

// How a body travels, as a test asked for it.
struct Shape {
  std::optional<std::uint64_t> cut_after;         // close the connection after N body bytes
  std::optional<std::uint64_t> bytes_per_second;  // throttle
  bool no_content_length = false;                 // chunked, no length announced
};

// Lets sleeps in request threads end early when the server shuts down.
class Stopper {
 public:
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  // False when the server began to stop before the moment came.
  bool sleep_until(std::chrono::steady_clock::time_point when) const {
    std::unique_lock lock(mutex_);
    return !cv_.wait_until(lock, when, [this] { return stopped_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace mk::devserver
