#pragma once
// A set of ids that anyone who pays this phone can make grow (txids taken up, call ids declined): it holds at most
// `limit` ids and, when `keep` is above 0, lets an id go once it is older than that; the oldest go first either way.
// Whoever sizes one must make both bounds outlast the time in which the ids can still come back.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>

namespace phone {

struct recent_ids {
  std::size_t limit = 0;  // the most ids held
  std::int64_t keep = 0;  // above 0: how long an id is held, in the unit of the times given to remember_id
  std::set<std::string> ids;
  // Oldest first: when each id was remembered, and where it sits in ids.
  std::deque<std::pair<std::int64_t, std::set<std::string>::const_iterator>> order;
};

// Adds the id at time now (first letting go what is older than keep and, when full, the oldest); true when it was
// not held yet. An id already held keeps its place.
bool remember_id(recent_ids& r, const std::string& id, std::int64_t now = 0);
bool holds_id(const recent_ids& r, const std::string& id);
// Lets the id go; false when it was not held.
bool forget_id(recent_ids& r, const std::string& id);
void forget_all_ids(recent_ids& r);

}  // namespace phone
