/*
 * One atomic counter hands each index to exactly one lane, so a lane with short jobs simply takes
 * more of them.
 */
#include "phone/parallel_lanes.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace phone {

void run_in_lanes(std::size_t count, std::size_t lanes, const std::function<void(std::size_t)>& job) {
  const std::size_t used = std::min(count, std::max<std::size_t>(lanes, 1));
  std::atomic<std::size_t> next{0};
  const auto lane = [&] {
    for (std::size_t i = next++; i < count; i = next++) job(i);
  };
  std::vector<std::thread> helpers;
  // The caller is a lane too: 5 jobs on 3 lanes start 2 helpers.
  helpers.reserve(used > 0 ? used - 1 : 0);
  for (std::size_t i = 1; i < used; ++i) helpers.emplace_back(lane);
  lane();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace phone
