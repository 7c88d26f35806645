#include "phone/recent_ids.hpp"

#include <algorithm>

namespace phone {

namespace {

void drop_oldest(recent_ids& r) {
  r.ids.erase(r.order.front().second);
  r.order.pop_front();
}

}  // namespace

bool remember_id(recent_ids& r, const std::string& id, std::int64_t now) {
  if (r.keep > 0) {
    while (!r.order.empty() && r.order.front().first < now - r.keep) drop_oldest(r);
  }
  if (r.ids.count(id) != 0) return false;
  if (r.limit == 0) return true;
  while (r.ids.size() >= r.limit) drop_oldest(r);
  r.order.emplace_back(now, r.ids.insert(id).first);
  return true;
}

bool holds_id(const recent_ids& r, const std::string& id) { return r.ids.count(id) != 0; }

bool forget_id(recent_ids& r, const std::string& id) {
  const auto found = r.ids.find(id);
  if (found == r.ids.end()) return false;
  // An id is mostly let go soon after it was remembered (a look-up to try again later): search from the newest.
  const auto place =
      std::find_if(r.order.rbegin(), r.order.rend(), [&](const auto& entry) { return entry.second == found; });
  if (place != r.order.rend()) r.order.erase(std::next(place).base());
  r.ids.erase(found);
  return true;
}

void forget_all_ids(recent_ids& r) {
  r.order.clear();
  r.ids.clear();
}

}  // namespace phone
