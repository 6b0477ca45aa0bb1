#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"

// Work spread over threads for one call, which waits for it: a loop over indices that
// stops at the first failure in index order, and a hand-off of items to one thread of
// its own. Both hold the rule for a thread's edge: an exception never leaves one of
// their threads; it becomes the failure of the index it happened on.

namespace mk {

// The failure of one index of work spread over threads.
struct IndexFailure {
  std::size_t index = 0;
  std::string text;
  // An exception ended the index's work; `text` is its description (exception_text), for
  // the caller to put in the words of the step that threw.
  bool thrown = false;
};

// Describes the exception being handled, for a failure text: "Out of memory" for
// std::bad_alloc, what() for another std::exception. Call it inside a catch block only.
std::string exception_text() noexcept;

// The lowest index that failed among those reported, from any thread.
class FirstFailure {
 public:
  void report(std::size_t index, std::string text) noexcept;
  // The exception being handled, as the failure of `index`; inside a catch block only.
  void report_thrown(std::size_t index) noexcept;
  // Whether any index has failed yet.
  bool any() const noexcept { return lowest_.load(std::memory_order_acquire) != kNone; }
  // Once every thread that reports has ended.
  std::optional<IndexFailure> first() const;

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  void keep(IndexFailure failure) noexcept;

  std::atomic<std::size_t> lowest_{kNone};
  mutable std::mutex mutex_;  // guards failure_
  IndexFailure failure_;
};

namespace detail {

template <typename Body>
void take_indices(std::atomic<std::size_t>& next, std::size_t count, unsigned worker,
                  FirstFailure& failures, Body& body) noexcept {
  for (;;) {
    if (failures.any()) return;
    const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
    if (index >= count) return;
    try {
      if (Result<> done = body(index, worker); !done)
        failures.report(index, std::move(done.error()));
    } catch (...) {
      failures.report_thrown(index);
    }
  }
}

}  // namespace detail

// Runs body(index, worker) for each index in [0, count) on up to `threads` threads, the
// calling thread among them, and returns once all have ended. `worker` (below `threads`,
// or 0 when that is 0) names the thread, for state of its own such as a buffer. Indices
// are taken in increasing order and none is taken once a failure is known, so every index
// below the lowest failure has run: that failure is the one a plain loop would stop at,
// however the threads interleave. `failures` may also be reported to from elsewhere
// meanwhile (work an index handed on); its first() is the loop's outcome. When the system
// refuses a thread, fewer do the work.
template <typename Body>
void run_in_order(std::size_t count, unsigned threads, FirstFailure& failures, Body&& body) {
  std::atomic<std::size_t> next{0};
  const auto helpers = static_cast<unsigned>(
      std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count > 0 ? count - 1 : 0));
  std::vector<std::jthread> started;
  try {
    started.reserve(helpers);
    for (unsigned w = 1; w <= helpers; ++w) {
      started.emplace_back([&, w] { detail::take_indices(next, count, w, failures, body); });
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  detail::take_indices(next, count, 0, failures, body);
}

template <typename Body>
std::optional<IndexFailure> run_in_order(std::size_t count, unsigned threads, Body&& body) {
  FirstFailure failures;
  run_in_order(count, threads, failures, body);
  return failures.first();
}

// Hands items to one thread of its own through a queue of at most `bound`, for slow work
// that need not hold up the threads making them (closing written files). Each item
// belongs to an index: the failure of its handling, or an exception, goes to `failures` as
// that index's. When the system refuses the thread, each item is handled as it is given.
template <typename T>
class HandOff {
  static_assert(std::is_nothrow_move_constructible_v<T>);

 public:
  using Handle = std::function<Result<>(T&)>;

  HandOff(std::size_t bound, FirstFailure& failures, Handle handle)
      : failures_(failures), handle_(std::move(handle)), slots_(bound > 0 ? bound : 1) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;
  ~HandOff() { finish(); }

  // Waits while the queue is full.
  void give(std::size_t index, T item) {
    if (!thread_.joinable()) {
      handle_one(index, item);
      return;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return size_ < slots_.size(); });
    Slot& slot = slots_[(head_ + size_) % slots_.size()];
    slot.index = index;
    slot.item.emplace(std::move(item));
    ++size_;
    ready_.notify_one();
  }

  // Returns once every item given is handled.
  void finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

 private:
  struct Slot {
    std::size_t index = 0;
    std::optional<T> item;
  };

  void run() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return size_ > 0 || finishing_; });
      if (size_ == 0) return;
      Slot& slot = slots_[head_];
      const std::size_t index = slot.index;
      std::optional<T> item = std::move(slot.item);
      slot.item.reset();
      head_ = (head_ + 1) % slots_.size();
      --size_;
      room_.notify_one();
      lock.unlock();
      if (item) handle_one(index, *item);  // a queued slot always holds one
      item.reset();
      lock.lock();
    }
  }

  void handle_one(std::size_t index, T& item) noexcept {
    try {
      if (Result<> done = handle_(item); !done) failures_.report(index, std::move(done.error()));
    } catch (...) {
      failures_.report_thrown(index);
    }
  }

  FirstFailure& failures_;
  Handle handle_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::vector<Slot> slots_;  // a ring: size_ items from head_
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  bool finishing_ = false;
  std::thread thread_;  // started last, once the members it uses exist
};

}  // namespace mk
