#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event_facility.hpp"

namespace mk::shell {

// Events reach the page in batches: whatever arrived since the window's thread last
// turned goes out in one delivery, so a burst (download progress) never backs the
// window up. Safe to send from any thread.
class EventBatcher final : public EventFacility {
 public:
  // Runs a task on the window's thread, in order.
  using Post = std::function<void(std::function<void()>)>;
  // Hands one batch, a JSON array of event objects, to the page (on the window's thread).
  using Deliver = std::function<void(const std::string& batch)>;

  EventBatcher(Post post, Deliver deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}

  // Events are taken from open() until close(); before and after, sending fails.
  void open();
  void close();

 protected:
  Result<> deliver(std::string_view name, std::string event_json) override;

 private:
  void flush();

  Post post_;
  Deliver deliver_;
  std::mutex mutex_;
  std::vector<std::string> pending_;
  bool open_ = false;
  bool scheduled_ = false;
};

}  // namespace mk::shell
