// Input gathering (its filters, its order, the offer-lock file) and the two builders (input choice, change, fee).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_test_support.hpp"
#include "coin_refresh_fixture.hpp"
#include "identity/data_folder.hpp"
#include "platform/files.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/coin_selection.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/text.hpp"

namespace {

using wallet::tx_input;
using wallet::tx_output;

// Sixty-four hex digits padded with zeros, hence a buffer of 65 with the terminator. The offset
// 0xab000 puts letters into the ids used here: n = 1 gives 59 zeros and ab001. The test that
// writes a lock in capitals depends on that, since an id of digits alone would look the same in
// either case.
std::string txid_n(unsigned n) {
  char text[65];
  std::snprintf(text, sizeof text, "%064x", n + 0xab000u);
  return text;
}

// Turns {satoshis, height} pairs into inputs that share one key. Ids follow the position, so the
// second pair gets txid_n(1), and a test can tell from a txid which candidates a builder kept.
std::vector<tx_input> coins(const std::vector<std::pair<std::int64_t, std::int32_t>>& sats_heights) {
  const chain_test::test_key key = chain_test::make_key(7);
  std::vector<tx_input> list;
  unsigned n = 0;
  for (const auto& [sats, height] : sats_heights) {
    tx_input in;
    in.txid = txid_n(n++);
    in.satoshis = sats;
    in.height = height;
    in.priv = platform::secret_string(key.priv);
    in.pub = key.pub;
    in.hash160 = key.hash;
    list.push_back(std::move(in));
  }
  return list;
}

std::int64_t sum_outputs(const std::vector<tx_output>& outputs) {
  std::int64_t sum = 0;
  for (const auto& out : outputs) sum += out.satoshis;
  return sum;
}

// Payee, change and candidates come from three different keys (1, 2 and 7), so an output paid to
// the wrong one has another script and fails the comparison.
const wallet::hash160_bytes payee = chain_test::make_key(1).hash;
const wallet::hash160_bytes change = chain_test::make_key(2).hash;

// Sizes in sizing mode: frame 10, input 148, pay-to-public-key-hash output 34. One input and one output: 192 bytes,
// 20 satoshis at 100 per 1000 bytes; with a change output 226 bytes, 23 satoshis.
struct payment_case {
  const char* name;
  // Satoshis and height, in the order the builder sees them. Height 0 marks an unconfirmed coin.
  std::vector<std::pair<std::int64_t, std::int32_t>> candidates;
  std::int64_t amount;
  std::string data;
  bool ok;
  // How many inputs the list holds after the call. The builder cuts the candidate list down in
  // place, on refusals too: 25 unconfirmed coins come back as 20.
  std::size_t inputs;
  std::int64_t change;  // -1: no change output
  // Checked on refusals as well, where it is the fee of the transaction as far as it got: with no
  // input, 10 + 34 = 44 bytes cost 5, so 1005 satoshis are asked for.
  std::int64_t fee;
  std::string error;
};

TEST(PaymentBuilder, ChoosesInputsAddsChangeAndComputesTheFee) {
  // Fees round up. Two inputs with change take 10 + 2 x 148 + 2 x 34 = 374 bytes, 37.4 satoshis,
  // so 38, and 1200 - 1000 - 38 leaves 162. With a single coin of 1023 the change would be 1023 -
  // 1000 - 23 = 0, so no change output is made and all 23 go to the fee; one satoshi more gives a
  // change of 1.
  const std::vector<payment_case> cases = {
      {"exact cover, no change", {{1020, 5}}, 1000, "", true, 1, -1, 20, ""},
      {"surplus below a change output's cost goes to the fee", {{1023, 5}}, 1000, "", true, 1, -1, 23, ""},
      {"change of 1 satoshi stays", {{1024, 5}}, 1000, "", true, 1, 1, 23, ""},
      {"change", {{5000, 5}}, 1000, "", true, 1, 3977, 23, ""},
      {"stops once amount, fee and a change output are covered", {{5000, 5}, {3000, 5}}, 1000, "", true, 1, 3977, 23, ""},
      {"takes a second coin when the first falls short", {{900, 5}, {300, 5}}, 1000, "", true, 2, 162, 38, ""},
      {"no candidates", {}, 1000, "", false, 0, -1, 5, wallet::insufficient_funds_text(1005, 0)},
      {"short", {{500, 5}}, 1000, "", false, 1, -1, 20, wallet::insufficient_funds_text(1020, 500)},
      // 20 unconfirmed inputs at most: 10 + 20 x 148 + 34 = 3004 bytes, fee 301.
      {"unconfirmed inputs stop at 20", std::vector<std::pair<std::int64_t, std::int32_t>>(25, {10, 0}), 1000, "",
       false, 20, -1, 301, wallet::insufficient_funds_text(1301, 200)},
      // A data output of 5 bytes: script 0x00 0x6a 0x05 + 5 bytes, output 8 + 1 + 8 = 17 bytes; 209 bytes, fee 21.
      {"data output", {{1021, 5}}, 1000, "hello", true, 1, -1, 21, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tx_input> inputs = coins(c.candidates);
    std::vector<tx_output> outputs;
    std::int64_t fee = -1;
    // A leftover text must be gone after a success, because the successful rows expect an empty
    // error.
    std::string error = "stale";
    EXPECT_EQ(wallet::build_payment_tx(inputs, outputs, payee, change, c.amount, c.data, fee, error), c.ok) << error;
    EXPECT_EQ(inputs.size(), c.inputs);
    EXPECT_EQ(fee, c.fee);
    EXPECT_EQ(error, c.error);
    // Fatal, since the next lines index the list. It holds for refused payments too: the payee's
    // output is there even when the coins fall short.
    ASSERT_GE(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].satoshis, c.amount);
    EXPECT_EQ(outputs[0].script, wallet::p2pkh_script(payee));
    // Index where the change output is expected. The order is payee, then data if there is some,
    // then change.
    std::size_t next = 1;
    if (!c.data.empty()) {
      ASSERT_GT(outputs.size(), 1u);
      EXPECT_EQ(outputs[1].satoshis, 0);
      EXPECT_EQ(outputs[1].script, wallet::data_output_script(c.data));
      EXPECT_EQ(wallet::to_hex(outputs[1].script), "006a0568656c6c6f");
      next = 2;
    }
    if (c.change >= 0) {
      ASSERT_EQ(outputs.size(), next + 1);
      EXPECT_EQ(outputs[next].satoshis, c.change);
      EXPECT_EQ(outputs[next].script, wallet::p2pkh_script(change));
    } else {
      EXPECT_EQ(outputs.size(), next);
    }
    if (c.ok) {
      std::int64_t total = 0;
      for (const auto& in : inputs) total += in.satoshis;
      // Nothing may vanish between the two sides: 5000 in, 1000 + 3977 out, fee 23. A surplus too
      // small for a change output has to show up in the reported fee as well.
      EXPECT_EQ(fee, total - sum_outputs(outputs));
    }
  }
}

// Both coins are worth the same, so only the txid can decide. The malformed one is passed over
// without an error and the second pays alone; a forced input in that state makes the build fail
// instead, as a later test shows.
TEST(PaymentBuilder, SkipsCandidatesWhoseTxidIsMalformed) {
  std::vector<tx_input> inputs = coins({{5000, 5}, {5000, 5}});
  inputs[0].txid = "abc";
  std::vector<tx_output> outputs;
  std::int64_t fee = 0;
  std::string error;
  ASSERT_TRUE(wallet::build_payment_tx(inputs, outputs, payee, change, 1000, "", fee, error));
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].txid, txid_n(1));
}

struct outputs_case {
  const char* name;
  std::vector<std::pair<std::int64_t, std::int32_t>> candidates;
  std::vector<std::int64_t> wanted;  // each to the payee; -2 stands for an output with an empty script
  // How many candidates, counted from the front, must be spent whether needed or not. A count
  // above the list's length means the whole list.
  std::size_t forced;
  // Satoshis per 1000 bytes.
  std::int64_t rate;
  bool ok;
  std::size_t inputs;
  std::int64_t fee;
  std::string error;
};

TEST(OutputsBuilder, ForcedInputsRatesAndRefusals) {
  // One forced coin of 300 covers 100 plus the 23 for a transaction with change, so the 9000 stays
  // unused. A forced coin of 100 cannot pay 1000, so the 9000 joins it: 374 bytes, fee 38.
  const std::vector<outputs_case> cases = {
      {"nothing to pay", {{5000, 5}}, {}, 0, 100, false, 0, 0, wallet::nothing_to_pay_text},
      {"negative output", {{5000, 5}}, {-1}, 0, 100, false, 0, 0, wallet::invalid_output_text},
      {"empty script", {{5000, 5}}, {-2}, 0, 100, false, 0, 0, wallet::invalid_output_text},
      // Rates of 0 and below mean 1 satoshi per 1000 bytes: 226 bytes with change cost 1 satoshi.
      {"rate 0", {{5000, 5}}, {1000}, 0, 0, true, 1, 1, ""},
      {"rate -5", {{5000, 5}}, {1000}, 0, -5, true, 1, 1, ""},
      {"no forced inputs: walked in order", {{9000, 5}, {300, 5}}, {100}, 0, 100, true, 1, 23, ""},
      {"forced inputs first", {{300, 5}, {9000, 5}}, {100}, 1, 100, true, 1, 23, ""},
      {"forced inputs short, more taken", {{100, 5}, {9000, 5}}, {1000}, 1, 100, true, 2, 38, ""},
      {"forced count above the candidates", {{300, 5}}, {100}, 5, 100, true, 1, 23, ""},
      {"short", {{300, 5}}, {1000}, 0, 100, false, 1, 20, wallet::insufficient_funds_text(1020, 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tx_input> inputs = coins(c.candidates);
    // Taken before the call, because the builder rewrites the list in place.
    const std::string first = inputs.empty() ? "" : inputs[0].txid;
    std::vector<tx_output> wanted;
    for (std::int64_t sats : c.wanted) {
      // The output with an empty script gets a valid amount of 5, so that the script alone can
      // cause the refusal.
      wanted.push_back({sats == -2 ? 5 : sats, sats == -2 ? wallet::bytes{} : wallet::p2pkh_script(payee)});
    }
    std::vector<tx_output> outputs;
    std::int64_t fee = -1;
    std::string error;
    EXPECT_EQ(wallet::build_tx_for_outputs(inputs, outputs, change, wanted, fee, error, c.forced, c.rate), c.ok)
        << error;
    EXPECT_EQ(error, c.error);
    // For these two refusals the inputs and fee columns are mere fillers: what the builder leaves
    // in the list and the fee is not laid down here.
    if (c.error == wallet::nothing_to_pay_text || c.error == wallet::invalid_output_text) continue;
    EXPECT_EQ(inputs.size(), c.inputs);
    EXPECT_EQ(fee, c.fee);
    if (c.forced > 0) {
      EXPECT_EQ(inputs[0].txid, first);
    }
  }
}

TEST(OutputsBuilder, AForcedInputThatCannotBeIncludedFails) {
  std::vector<tx_input> inputs = coins({{5000, 5}});
  inputs[0].txid = "not a txid";
  std::vector<tx_output> outputs;
  std::int64_t fee = 0;
  std::string error;
  EXPECT_FALSE(wallet::build_tx_for_outputs(inputs, outputs, change, {{100, wallet::p2pkh_script(payee)}}, fee,
                                            error, 1, 100));
  EXPECT_EQ(error, wallet::forced_input_failed_text);
}

// Gathering runs on the sample HD wallet, whose caches are filled by hand.
struct Gathering : refresh_test::hd_wallet_on_localnet {
  // The new list replaces what the cache held for the address (the false), and -1 says that no
  // balance comes with it.
  void put(const std::string& address, const std::vector<wallet::utxo>& list) {
    auto lock = wallet::lock_wallet();
    wallet::store_address_utxos(address, list, true, false, true, -1);
  }
  // Gathers once and checks that the reported total matches the list and that an old error text is
  // cleared. A call has effects: it takes pending change out of wallet::change_coins and may
  // rewrite the offer-lock file, so a second call can give another result.
  std::vector<tx_input> gather() {
    auto lock = wallet::lock_wallet();
    std::vector<tx_input> list;
    std::int64_t total = 0;
    std::string error = "stale";
    wallet::gather_spendable_inputs(list, total, error);
    EXPECT_TRUE(error.empty());
    std::int64_t sum = 0;
    for (const auto& in : list) sum += in.satoshis;
    EXPECT_EQ(total, sum);
    return list;
  }
  static std::vector<std::string> keys(const std::vector<tx_input>& list) {
    std::vector<std::string> out;
    for (const auto& in : list) out.push_back(wallet::outpoint_key(in.txid, in.vout));
    return out;
  }
  // Builds the path by itself instead of asking offer_locks_path(), so reading the file back also
  // checks its name and folder.
  static std::string locks_text() {
    std::string text;
    platform::read_file(identity::data_folder_path() + "/gallery/offer_locks_" + locks_id() + ".json", text);
    return text;
  }
  // Keeps letters, digits, '-' and '_' of the bound id. The fallback name "none" is not covered,
  // so locks_text needs a bound id with at least one such character.
  static std::string locks_id() {
    auto lock = wallet::lock_wallet();
    std::string id;
    for (char c : wallet::bound_wallet_id) {
      // The cast matters: isalnum is undefined for a negative char.
      if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_') id += c;
    }
    return id;
  }
  // A failed ASSERT returns from this helper alone; the calling test runs on.
  static void write_locks(const nlohmann::json& doc) {
    auto lock = wallet::lock_wallet();
    std::string error;
    ASSERT_TRUE(platform::replace_file(wallet::offer_locks_path(), doc.dump(), 0600, error));
  }
};

TEST_F(Gathering, FiltersAndOrdersTheCachedCoins) {
  const std::string a0 = receive(0), a2 = receive(2);
  put(a0, {{txid_n(1), 0, 500, 10}, {txid_n(2), 1, 9000, 0}, {txid_n(3), 0, 7000, 11}, {txid_n(4), 0, 800, 0}});
  put(a2, {{txid_n(5), 3, 3000, 12}, {txid_n(1), 0, 500, 10}, {"abc", 0, 99999, 3}, {txid_n(6), 0, 100, 4}});
  {
    auto lock = wallet::lock_wallet();
    wallet::mark_outpoint_spent(txid_n(6), 0);
  }
  write_locks({{"utxos", {wallet::outpoint_underscore_key(txid_n(4), 0)}}});
  // Of the eight cached entries four remain. The 9000 coin comes last although it is the largest,
  // because its height is 0; "abc" with 99999 would otherwise lead, and txid_n(1), listed at both
  // addresses, counts once.
  const auto list = gather();
  // Confirmed before unconfirmed, larger first; spent, locked, malformed and repeated coins left out.
  EXPECT_EQ(keys(list), (std::vector<std::string>{wallet::outpoint_key(txid_n(3), 0), wallet::outpoint_key(txid_n(5), 3),
                                                  wallet::outpoint_key(txid_n(1), 0), wallet::outpoint_key(txid_n(2), 1)}));
  // Each coin carries the key of the address that holds it.
  EXPECT_EQ(list[1].hash160, hash_of(a2));
  EXPECT_EQ(list[0].hash160, hash_of(a0));
  std::string pub;
  // The private key must yield the public key stored beside it, or the signature would not match
  // the input.
  ASSERT_TRUE(wallet::pubkey_from_privkey(list[1].priv.view(), pub));
  EXPECT_EQ(pub, list[1].pub);
}

TEST_F(Gathering, OfferLocksArePrunedOfSpentEntriesOnly) {
  put(receive(0), {{txid_n(1), 0, 500, 10}, {txid_n(2), 0, 600, 10}});
  {
    auto lock = wallet::lock_wallet();
    wallet::mark_outpoint_spent(txid_n(9), 2);
  }
  // A locked coin written in capitals is still locked; the spent entry goes; the malformed ones stay as they are.
  write_locks({{"utxos", {"abc_1", txid_n(9) + "_2", 5, "", chain_test::upper(txid_n(1)) + "_0"}}});
  EXPECT_EQ(keys(gather()), (std::vector<std::string>{wallet::outpoint_key(txid_n(2), 0)}));
  auto doc = nlohmann::json::parse(locks_text());
  // The rewritten file keeps "abc_1", which names no real coin, and puts the lock given in
  // capitals into lower case. The number 5 and the empty string are gone together with the spent
  // entry.
  EXPECT_EQ(doc, (nlohmann::json{{"utxos", {"abc_1", txid_n(1) + "_0"}}}));

  // Nothing spent: the file is left exactly as the gallery wrote it.
  const std::string unspent_only = R"({"utxos":["abc_1",")" + txid_n(1) + R"(_0"]})";
  {
    auto lock = wallet::lock_wallet();
    std::string error;
    ASSERT_TRUE(platform::replace_file(wallet::offer_locks_path(), unspent_only, 0600, error));
  }
  // The spent mark on txid_n(9) still stands, but no entry of the file names that coin now.
  gather();
  EXPECT_EQ(locks_text(), unspent_only);
}

TEST_F(Gathering, OfferLockFileNameFollowsTheBoundWallet) {
  // Held to the end, so that another thread that takes the wallet lock never sees the borrowed
  // ids; the real one is back before the release.
  auto lock = wallet::lock_wallet();
  const std::string saved = wallet::bound_wallet_id;
  const std::string folder = identity::data_folder_path() + "/gallery";
  wallet::bound_wallet_id = "my wallet/1";
  EXPECT_EQ(wallet::offer_locks_path(), folder + "/offer_locks_mywallet1.json");
  wallet::bound_wallet_id = "";
  EXPECT_EQ(wallet::offer_locks_path(), folder + "/offer_locks_none.json");
  wallet::bound_wallet_id = "/ .";
  // Slash, space and dot are all dropped, which leaves nothing, so the name falls back as for an
  // empty id.
  EXPECT_EQ(wallet::offer_locks_path(), folder + "/offer_locks_none.json");
  EXPECT_TRUE(platform::folder_exists(folder));
  wallet::bound_wallet_id = saved;
}

TEST_F(Gathering, PendingChangeComesFirstAndOnlyOnce) {
  const std::string a1 = receive(1);
  // The cache lists the pending coin too, unconfirmed, beside a larger confirmed one.
  put(a1, {{txid_n(1), 1, 700, 0}, {txid_n(3), 0, 90000, 20}});
  {
    auto lock = wallet::lock_wallet();
    // No key is set on this coin, although its hash belongs to receive address 1.
    wallet::change_coin coin;
    coin.txid = txid_n(1);
    coin.vout = 1;
    coin.satoshis = 700;
    coin.hash160 = hash_of(a1);
    wallet::change_coins = {coin};
    wallet::change_coins.push_back(coin);
    wallet::change_coins.back().txid = txid_n(2);  // change of another, older broadcast: not offered
    wallet::save_change_coins();
    // Stored in the reverse byte order on purpose: the change must be recognised as the last
    // broadcast's in either order.
    wallet::last_broadcast_txid = wallet::reverse_hex64(txid_n(1));
    wallet::last_broadcast_at = wallet::coin_clock_ns();
  }
  const auto list = gather();
  // The pending coin is taken before the cache is read, so the cached copy is the duplicate that
  // is dropped. The sorting still puts the confirmed 90000 ahead of it.
  EXPECT_EQ(keys(list), (std::vector<std::string>{wallet::outpoint_key(txid_n(3), 0), wallet::outpoint_key(txid_n(1), 1)}));
  // Taken as pending change: without a key of its own it is signed with the main key.
  {
    auto lock = wallet::lock_wallet();
    // This shows which copy was used: the cached one would carry the key of receive address 1.
    EXPECT_EQ(list[1].pub, wallet::main_pub);
    // The taken coin left the in-memory change list; the other one stays.
    ASSERT_EQ(wallet::change_coins.size(), 1u);
    EXPECT_EQ(wallet::change_coins[0].txid, txid_n(2));
    // Twenty seconds later that change is no longer offered as pending.
    wallet::last_broadcast_at -= wallet::recent_spend_window_ns;
    // The txid still matches, so it is the age alone that decides. Moving the broadcast time back
    // by the whole window spares the test the wait.
    EXPECT_FALSE(wallet::is_last_broadcast_txid(txid_n(1)));
  }
}

}  // namespace
