#pragma once
// The listeners' worker pool. Every kept connection holds a worker for as long as the client keeps it open, so a
// pool of fixed size lets idle clients lock out the next one; this one starts another worker whenever a
// connection arrives and none is free, up to a bound no test comes near.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace localnet {

inline constexpr std::size_t max_workers_per_listener = 4096;

// The library's interface for a connection queue (it owns the object and calls shutdown before deleting it).
struct growing_pool final : httplib::TaskQueue {
  explicit growing_pool(std::size_t max_workers = max_workers_per_listener);
  ~growing_pool() override;
  void enqueue(std::function<void()> job) override;
  void shutdown() override;

 private:
  void work();

  std::size_t max_workers;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> workers;
  std::size_t idle = 0;
  bool stopping = false;
};

}  // namespace localnet
