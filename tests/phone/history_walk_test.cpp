// Address histories read entry by entry: which txid each entry names, which replies hold a list at all, and that a
// reply deeper than the guarded parser allows is refused.
#include "phone/history_walk.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(history_walk, EachEntryNamesItsTransaction) {
  // The read column tells whether a list was read through to its end. In visited, an entry without
  // a usable id appears as an empty string, while an element that is no object does not appear.
  struct row {
    const char* what;
    std::string reply;
    bool read;
    std::vector<std::string> visited;
  };
  const std::vector<row> rows = {
      {"an array of entries", R"([{"tx_hash":"a","height":0},{"txid":"b"},{"other":"c"}])", true, {"a", "b", ""}},
      {"tx_hash before txid", R"([{"txid":"b","tx_hash":"a"}])", true, {"a"}},
      {"a tx_hash that is no string", R"([{"tx_hash":5,"txid":"b"},{"tx_hash":{"x":"a"},"txid":"b"}])", true,
       {"", ""}},
      {"members of nested objects do not count", R"([{"inner":{"tx_hash":"a"},"txid":"b"}])", true, {"b"}},
      {"the result array of an object", R"({"other":[{"tx_hash":"b"}],"result":[{"tx_hash":"a"}],"x":1})", true,
       {"a"}},
      {"entries that are no objects", R"([1,"x",null,[{"tx_hash":"a"}],{"tx_hash":"b"}])", true, {"b"}},
      {"an empty list", "[]", true, {}},
      {"bytes after the list", R"([{"txid":"a"}] trailing)", true, {"a"}},
      {"no list", R"({"error":"busy"})", false, {}},
      {"a result that is no array", R"({"result":{"tx_hash":"a"}})", false, {}},
      {"a number", "7", false, {}},
      {"not JSON", "<html>", false, {}},
      {"cut short", R"([{"txid":"a"},{"txid":)", false, {"a"}},
      {"too deep", R"([{"txid":"a"},)" + std::string(100, '[') + std::string(100, ']') + "]", false, {"a"}},
  };
  for (const row& r : rows) {
    std::vector<std::string> visited;
    // The visitor is called while the reply is still being parsed. In the cut short and too deep
    // rows it has already received a when the walk returns false, so a caller must check the
    // result before relying on what was visited.
    const bool read = phone::walk_history_entries(r.reply, [&](const std::string& txid) {
      visited.push_back(txid);
      return true;
    });
    EXPECT_EQ(read, r.read) << r.what;
    EXPECT_EQ(visited, r.visited) << r.what;
  }
}

// Returning false for b ends the walk after b was delivered, so c is not visited. Stopping by
// choice still returns true, which keeps it apart from a reply that could not be read.
TEST(history_walk, TheVisitorMayStopEarly) {
  std::vector<std::string> visited;
  EXPECT_TRUE(phone::walk_history_entries(R"([{"txid":"a"},{"txid":"b"},{"txid":"c"}])", [&](const std::string& t) {
    visited.push_back(t);
    return t != "b";
  }));
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
