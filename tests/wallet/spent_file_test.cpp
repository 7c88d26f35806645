// The spent file across a run of marks: whatever happens to the file between two marks (another process writes
// it, it is damaged or removed, the wallet state forgets its keys), the next mark leaves a file that holds every
// key the registry knows, in the file's one compact form.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/coin_state.hpp"
#include "wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using namespace wallet_document_test;
namespace keldra = test_support::keldra;

// Never its own byte-reversed form, so that every mark has two keys.
std::string txid_of(char digit) { return "aa" + std::string(62, digit); }

struct spent_file : wallet_home {
  void SetUp() override {
    wallet_home::SetUp();
    bind_new_wallet(keldra::sample_hd_wallet_document(), keldra::wallet_form::sealed);
  }
  static std::string path() {
    auto lock = wallet::lock_wallet();
    return wallet::spent_registry_path();
  }
  static void mark(const std::string& txid, std::int32_t vout) {
    auto lock = wallet::lock_wallet();
    wallet::mark_outpoint_spent(txid, vout);
  }
  static std::set<std::string> memory_keys() {
    auto lock = wallet::lock_wallet();
    return {wallet::spent_registry.spent_keys.begin(), wallet::spent_registry.spent_keys.end()};
  }
  // The keys of the file; fails the test when it is not the compact {"outpoints": [...]} form.
  static std::set<std::string> file_keys() {
    const std::string text = test_support::read_text(path());
    const auto document = platform::parse_json(text);
    EXPECT_TRUE(document && document->is_object() && document->size() == 1) << text;
    if (!document) return {};
    EXPECT_EQ(document->dump(), text) << "written compact";
    std::set<std::string> keys;
    for (const json& key : document->value("outpoints", json::array())) keys.insert(key.get<std::string>());
    return keys;
  }
  // A file as another program would write it: the same form, replaced whole.
  static void write_keys(const std::set<std::string>& keys) {
    std::string error;
    ASSERT_TRUE(platform::replace_file(path(), json{{"outpoints", keys}}.dump(), 0600, error)) << error;
  }
  static std::set<std::string> keys_of(const std::string& txid, std::int32_t vout) {
    return {wallet::outpoint_key(txid, vout), wallet::outpoint_key(wallet::reverse_hex64(txid), vout)};
  }
};

std::set<std::string> joined(std::initializer_list<std::set<std::string>> parts) {
  std::set<std::string> all;
  for (const auto& part : parts) all.insert(part.begin(), part.end());
  return all;
}

TEST_F(spent_file, ARunOfMarksKeepsEveryKeyInTheFile) {
  std::set<std::string> expected;
  for (char digit : std::string("123456789")) {
    mark(txid_of(digit), 0);
    expected = joined({expected, keys_of(txid_of(digit), 0)});
    ASSERT_EQ(file_keys(), expected) << "after marking " << digit;
  }
  mark(txid_of('1'), 0);  // marked again: nothing new
  EXPECT_EQ(file_keys(), expected);
  EXPECT_EQ(memory_keys(), expected);
}

// Between two marks of this process the file changes; the second mark keeps both its own keys and what the file
// held then.
TEST_F(spent_file, WhatHappensToTheFileBetweenMarksIsKeptOrMended) {
  const std::string other = wallet::outpoint_key(txid_of('e'), 7);
  struct between_case {
    const char* what;
    void (*change)(const std::set<std::string>& first_keys, const std::string& other);
    bool other_kept;
  };
  const between_case cases[] = {
      {"another process added a key",
       [](const std::set<std::string>& first, const std::string& key) { write_keys(joined({first, {key}})); }, true},
      {"another process swapped one key for another of the same length",
       [](const std::set<std::string>& first, const std::string& key) {
         std::set<std::string> keys = first;
         keys.erase(keys.begin());
         keys.insert(key);
         write_keys(keys);
       },
       true},
      {"another process rewrote it in place, longer",
       [](const std::set<std::string>& first, const std::string& key) {
         test_support::write_text(path(), json{{"outpoints", joined({first, {key}})}}.dump());
       },
       true},
      {"the file was removed", [](const std::set<std::string>&, const std::string&) { platform::remove_file(path()); },
       false},
      {"the file lost its end",
       [](const std::set<std::string>&, const std::string&) {
         std::string text = test_support::read_text(path());
         test_support::write_text(path(), text.substr(0, text.size() - 2));
       },
       false},
      {"the wallet state forgot its keys",
       [](const std::set<std::string>&, const std::string&) {
         auto lock = wallet::lock_wallet();
         wallet::spent_registry.spent_keys.clear();
       },
       false},
  };
  char digit = '1';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto lock = wallet::lock_wallet();
      wallet::spent_registry = {};
    }
    platform::remove_file(path());
    const std::string first = txid_of(digit++);
    const std::string second = txid_of(digit++);
    mark(first, 0);
    mark(first, 1);
    const std::set<std::string> first_keys = joined({keys_of(first, 0), keys_of(first, 1)});
    c.change(first_keys, other);
    mark(second, 0);
    std::set<std::string> expected = joined({first_keys, keys_of(second, 0)});
    if (c.other_kept) expected.insert(other);
    EXPECT_EQ(file_keys(), expected);
    EXPECT_EQ(memory_keys(), expected);
  }
}

TEST_F(spent_file, UnmarkingAfterMarksLeavesTheRest) {
  mark(txid_of('1'), 0);
  mark(txid_of('2'), 0);
  mark(txid_of('3'), 0);
  {
    auto lock = wallet::lock_wallet();
    wallet::utxo coin;
    coin.txid = txid_of('2');
    coin.vout = 0;
    wallet::unmark_spent_outpoints({coin}, true);
  }
  mark(txid_of('4'), 0);
  EXPECT_EQ(file_keys(), joined({keys_of(txid_of('1'), 0), keys_of(txid_of('3'), 0), keys_of(txid_of('4'), 0)}));
}

}  // namespace
