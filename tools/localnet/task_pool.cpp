#include "task_pool.hpp"

namespace localnet {

growing_pool::growing_pool(std::size_t max) : max_workers(max == 0 ? 1 : max) {}

growing_pool::~growing_pool() { shutdown(); }

void growing_pool::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    jobs.push_back(std::move(job));
    // Each waiting job needs a worker of its own: an idle worker already promised to an earlier job is no help.
    if (jobs.size() > idle && workers.size() < max_workers) workers.emplace_back([this] { work(); });
  }
  wake.notify_one();
}

void growing_pool::shutdown() {
  {
    std::lock_guard lock(mutex);
    if (stopping && workers.empty()) return;
    stopping = true;
  }
  wake.notify_all();
  std::vector<std::thread> joining;
  {
    std::lock_guard lock(mutex);
    joining.swap(workers);
  }
  for (std::thread& worker : joining) {
    if (worker.joinable()) worker.join();
  }
}

void growing_pool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex);
      ++idle;
      wake.wait(lock, [this] { return stopping || !jobs.empty(); });
      --idle;
      // Jobs already queued still run on shutdown: each is a connection the library hands over to be closed.
      if (jobs.empty()) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job();
  }
}

}  // namespace localnet
