/*
 * Hands queued jobs to threads that sleep on wake_ until there is work or the pool stops. mutex_
 * guards the queue, the thread list, idle_ and stopping_, while run and cancel are called with it
 * released.
 */
#include "base/worker_pool.hpp"

namespace mk {

WorkerPool::WorkerPool(std::size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads) {}

WorkerPool::~WorkerPool() {
  std::deque<Job> never_started;
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    never_started.swap(queue_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (Job& job : never_started) {
    if (job.cancel) job.cancel();
  }
  for (std::thread& t : threads) t.join();
}

void WorkerPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    if (job.cancel) job.cancel();
    return;
  }
  queue_.push_back(std::move(job));
  // Idle threads are weighed against all waiting jobs: with one idle thread and two queued jobs,
  // another thread starts if the limit allows.
  if (idle_ < queue_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });
  }
  lock.unlock();
  wake_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (queue_.empty()) return;  // stopping
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job.run();
    // Frees what the job captured before the lock is taken again.
    job = {};
    lock.lock();
  }
}

}  // namespace mk
