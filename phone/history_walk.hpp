#pragma once
// Reading an address history reply entry by entry. A history lists every transaction of an address, and anyone can
// make that list long by paying the address; walking it without building the whole document keeps the memory of a
// poll near the size of the reply, however many entries it holds.
#include <functional>
#include <string>
#include <string_view>

namespace phone {

// Walks the entries of a history reply (a JSON array, or an object whose "result" is an array) in order, handing
// each object entry's txid text to visit: its "tx_hash" when present (empty when that is not a string), else its
// "txid". Entries that are no objects are passed over. visit returns false to stop early. True when the reply was
// read to its end (or visit stopped) as such a list; false when it is not JSON, nests deeper than the guarded
// parser allows, or holds no such list.
bool walk_history_entries(std::string_view body, const std::function<bool(const std::string&)>& visit);

}  // namespace phone
