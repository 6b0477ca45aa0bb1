/*
 * Gathers encoded events under a mutex and hands them to the page as one JSON array. The first
 * event posts a flush to the window's thread, and later ones join the list until it runs.
 */
#include "shell/event_batcher.hpp"

namespace mk::shell {

void EventBatcher::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

void EventBatcher::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  scheduled_ = false;
  pending_.clear();
}

Result<> EventBatcher::deliver(std::string_view, std::string event_json) {
  std::lock_guard lock(mutex_);
  if (!open_) return failure("the launcher window is closed");
  pending_.push_back(std::move(event_json));
  if (!scheduled_) {
    scheduled_ = true;
    post_([this] { flush(); });
  }
  return {};
}

void EventBatcher::flush() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (!open_) return;
    // Taken out under the lock so that deliver_ runs without it and senders need not wait.
    batch.swap(pending_);
  }
  if (batch.empty()) return;
  // Each event is already checked and encoded JSON: the batch is their array.
  std::string array = "[";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) array += ',';
    array += batch[i];
  }
  array += ']';
  deliver_(array);
}

}  // namespace mk::shell
