// Recording a broadcast (inputs spent, own outputs kept as change coins with their keys), importing a known
// transaction's own outputs, and the choice of the change address.
#include "wallet/broadcast_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coin_refresh_fixture.hpp"
#include "platform/json_access.hpp"
#include "wallet/coin_state.hpp"

namespace {

using nlohmann::json;
using namespace chain_test;
using namespace refresh_test;
using namespace wallet_document_test;

// Builds inputs and outputs for the wallet of the fixture and looks up what was recorded. The
// tests drive the global wallet state directly and hold its lock while they do.
struct broadcast_record : hd_wallet_on_localnet {
  // Makes an input that carries the real keys and hash of a receive address, so recording can take
  // the keys for a returning output from it. The outpoint and amount are the caller's and need not
  // exist on the network.
  static wallet::tx_input input_from(std::uint32_t receive_index, const std::string& txid, std::int32_t vout,
                                     std::int64_t sats) {
    // Some tests call this while they hold the lock already, so it has to admit the same thread a
    // second time.
    auto lock = wallet::lock_wallet();
    wallet::tx_input in;
    std::string address;
    EXPECT_TRUE(wallet::derive_path_key(wallet::wallet_key_path(1, receive_index), in.priv, in.pub, address));
    EXPECT_TRUE(wallet::decode_address(address, in.hash160));
    in.txid = txid;
    in.vout = vout;
    in.satoshis = sats;
    return in;
  }
  static wallet::tx_output pay(const std::string& address, std::int64_t sats) {
    return {sats, wallet::p2pkh_script(hash_of(address))};
  }
  // The pointer leads into the change coin list, so it must be looked up again after anything that
  // alters the list. Null means the output was not kept.
  static const wallet::change_coin* change_at(const std::string& txid, std::int32_t vout) {
    for (const auto& coin : wallet::change_coins) {
      if (coin.txid == txid && coin.vout == vout) return &coin;
    }
    return nullptr;
  }
};

// The two ids end differently from how they begin, so each differs from its byte-reversed form,
// which the spent check below looks up as well.
const std::string paid_txid = std::string(62, '6') + "0f";
const std::string funding_txid = std::string(62, '5') + "0e";

TEST_F(broadcast_record, RecordsSpentInputsAndOwnOutputsOnce) {
  const std::string r2 = receive(2);
  const wallet::tx_input from_r2 = input_from(2, funding_txid, 1, 10000);
  const std::string payee = make_key(0xbeef).address;
  // Outputs 1, 2 and 5 are kept. Output 0 pays a stranger, 3 is a data script without an address,
  // and 4 pays the main address nothing.
  const std::vector<wallet::tx_output> outputs = {
      pay(payee, 3000),
      pay(known::main_address, 6000),
      pay(r2, 500),
      {0, {0x00, 0x6a, 0x02, 0x61, 0x62}},
      pay(known::main_address, 0),
      {400, wallet::p2pkh_script(hash_of(known::main_address))},
  };
  auto lock = wallet::lock_wallet();
  // The second round records the same transaction again and must find the same three coins, so a
  // repeated record adds no duplicates.
  for (int round = 0; round < 2; ++round) {
    wallet::record_broadcast_tx({from_r2}, outputs, paid_txid, hash_of(known::main_address));
    ASSERT_EQ(wallet::change_coins.size(), 3u) << "round " << round;
    const auto* to_main = change_at(paid_txid, 1);
    const auto* back_to_r2 = change_at(paid_txid, 2);
    ASSERT_TRUE(to_main && back_to_r2 && change_at(paid_txid, 5));
    EXPECT_EQ(std::string(to_main->priv.data(), to_main->priv.size()), known::main_priv);
    EXPECT_EQ(to_main->pub, known::main_pub);
    EXPECT_EQ(to_main->satoshis, 6000);
    EXPECT_EQ(to_main->height, 0);
    // Output 2 pays back to the address that funded the transaction, so its keys are those of the
    // input.
    EXPECT_EQ(back_to_r2->priv, from_r2.priv) << "the input's own key pair";
    EXPECT_EQ(back_to_r2->pub, from_r2.pub);
    EXPECT_EQ(back_to_r2->hash160, from_r2.hash160);
    EXPECT_TRUE(wallet::outpoint_is_spent(funding_txid, 1));
    // The spent mark is found under either byte order of the txid.
    EXPECT_TRUE(wallet::outpoint_is_spent(reversed(funding_txid), 1));
    EXPECT_EQ(wallet::last_broadcast_txid, paid_txid);
    ASSERT_NE(entry(known::main_address), nullptr);
    // The main address gets outputs 1 and 5, the receive address just output 2.
    EXPECT_EQ(entry(known::main_address)->coins.size(), 2u);
    EXPECT_EQ(entry(r2)->coins.size(), 1u);
  }
  // The list is read back from disk, since recording has to save the coins and not merely hold
  // them in memory.
  const auto file = platform::parse_json(test_support::read_text(wallet::change_coins_path()));
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["coins"].size(), 3u);
  EXPECT_EQ((*file)["coins"][0]["addr"], known::main_address);

  // A later payment that spends a change coin drops it from the list.
  wallet::tx_input spend_change = input_from(0, paid_txid, 1, 6000);
  // The change hash is left out here. The one output pays a stranger, so nothing is added and
  // three coins become two.
  wallet::record_broadcast_tx({spend_change}, {pay(payee, 5000)}, std::string(64, '4'));
  EXPECT_EQ(change_at(paid_txid, 1), nullptr);
  EXPECT_EQ(wallet::change_coins.size(), 2u);
  EXPECT_EQ(wallet::last_broadcast_txid, std::string(64, '4'));

  // Ownership: inputs, the further hash, the main, receive and identity addresses; nothing else.
  EXPECT_TRUE(wallet::hash160_is_ours(hash_of(known::identity_address), {}));
  EXPECT_TRUE(wallet::hash160_is_ours(hash_of(receive(3)), {}));
  // Receive address 3 is known to the wallet and address 4 is not, so ownership ends with the
  // addresses it has and does not reach ahead.
  EXPECT_FALSE(wallet::hash160_is_ours(hash_of(receive(4)), {}));
  // The payee counts as ours only through the further hash handed to this call.
  EXPECT_TRUE(wallet::hash160_is_ours(hash_of(payee), {}, hash_of(payee)));
  EXPECT_TRUE(wallet::hash160_is_ours(hash_of(known::account2_address_4), {input_from(2, funding_txid, 0, 1)}) ==
              false);
  wallet::tx_input foreign_input;
  // The hash alone is enough for an input to make an address ours; no keys are looked at.
  foreign_input.hash160 = hash_of(payee);
  EXPECT_TRUE(wallet::hash160_is_ours(hash_of(payee), {foreign_input}));
}

TEST_F(broadcast_record, ChoosesAChangeAddressOffTheHouseOracles) {
  const std::string r1 = receive(1), r2 = receive(2), r3 = receive(3);
  // Starts from the fixture's settings each time and replaces the whole table, so no case inherits
  // entries from the one before. The settings apply to the process, not to this test's objects.
  auto with_table = [&](std::array<std::array<std::string, 3>, 3> table) {
    platform::network_settings settings = net.settings;
    settings.house_oracle_table = table;
    platform::set_network_for_tests(settings);
  };
  const auto foreign = net.settings.house_oracle_table;
  // The first and third address of a table row rule out a change address, the second does not. The
  // main address is tried first, then the receive addresses in order: with the main address and r1
  // ruled out r2 is chosen, but with r1 in a second column r1 still is.
  struct change_case {
    const char* name;
    std::array<std::array<std::string, 3>, 3> table;
    std::string chosen;  // empty: the error below
    std::string error;
  } cases[] = {
      {"main address not an oracle", foreign, known::main_address, ""},
      {"main address an oracle", {{{known::main_address, foreign[0][1], r1}, foreign[1], foreign[2]}}, r2, ""},
      {"second addresses do not count", {{{known::main_address, r1, foreign[0][2]}, foreign[1], foreign[2]}}, r1, ""},
      {"every receive address an oracle",
       {{{known::main_address, foreign[0][1], r1}, {r2, foreign[1][1], r3}, foreign[2]}}, "",
       wallet::change_on_house_oracle_text},
  };
  for (const auto& tc : cases) {
    with_table(tc.table);
    auto lock = wallet::lock_wallet();
    wallet::hash160_bytes hash{};
    std::string error;
    const bool ok = wallet::choose_change_address(hash, error);
    EXPECT_EQ(ok, !tc.chosen.empty()) << tc.name;
    if (ok) {
      EXPECT_EQ(hash, hash_of(tc.chosen)) << tc.name;
    } else {
      EXPECT_EQ(error, tc.error) << tc.name;
    }
  }

  // Change paid to a receive address that funded nothing carries that address's own keys.
  with_table(cases[1].table);
  {
    // The block releases the lock before it is taken again for the last part of the test.
    auto lock = wallet::lock_wallet();
    wallet::hash160_bytes change{};
    std::string error;
    ASSERT_TRUE(wallet::choose_change_address(change, error));
    // The input belongs to receive address 3 and the change goes to address 2, so the keys cannot
    // be copied from the input and have to be found for the address itself.
    wallet::record_broadcast_tx({input_from(3, funding_txid, 0, 9000)}, {pay(r2, 8000)}, paid_txid, change);
    ASSERT_EQ(wallet::change_coins.size(), 1u);
    // Built for its keys alone; the outpoint and the amount of 0 play no part.
    const wallet::tx_input r2_keys = input_from(2, funding_txid, 0, 0);
    EXPECT_EQ(wallet::change_coins[0].priv, r2_keys.priv);
    EXPECT_EQ(wallet::change_coins[0].pub, r2_keys.pub);
  }

  // A single-key wallet whose address is an oracle, and an address that does not decode.
  auto lock = wallet::lock_wallet();
  // Without HD keys there is no receive address to turn to. The table still lists the main
  // address, so the choice fails.
  wallet::wallet_is_hd = false;
  wallet::hash160_bytes hash{};
  std::string error;
  EXPECT_FALSE(wallet::choose_change_address(hash, error));
  EXPECT_EQ(error, wallet::change_on_house_oracle_text);
  wallet::main_address = "1NotAnAddress";
  EXPECT_FALSE(wallet::choose_change_address(hash, error));
  EXPECT_EQ(error, wallet::change_address_undecodable_text);
}

TEST_F(broadcast_record, ImportsOwnOutputsOfAKnownTransaction) {
  // The network's own document of a faucet payment to the main address gives its amount in coins.
  const std::string funded = net.fund(known::main_address, 5000);
  {
    auto lock = wallet::lock_wallet();
    // The result tells whether a coin was added, so the second call for the same transaction
    // returns false although the request itself works.
    EXPECT_TRUE(wallet::import_own_outputs_of_tx(funded));
    ASSERT_EQ(wallet::change_coins.size(), 1u);
    EXPECT_EQ(wallet::change_coins[0].satoshis, 5000);
    EXPECT_EQ(std::string(wallet::change_coins[0].priv.data(), wallet::change_coins[0].priv.size()), known::main_priv);
    EXPECT_FALSE(wallet::import_own_outputs_of_tx(funded)) << "already kept";
    // Empties the list so that the counts below hold coins of the made-up document alone.
    wallet::change_coins.clear();
  }

  const std::string r1 = receive(1);
  const std::string foreign = make_key(0xf00d).address;
  // Joins an amount, a script and, unless it is null, an output number into one output, so that
  // each field can be bent on its own.
  auto out = [](const json& amount, const json& script, const json& n = nullptr) {
    json o = amount;
    o["scriptPubKey"] = script;
    if (!n.is_null()) o["n"] = n;
    return o;
  };
  // Four outputs fail on their form: amount 1e300 is out of range, one script is plain text, one
  // number is negative and one output has no script. Three more are well formed but of no use: one
  // is foreign, one is worth 0 and one is already spent.
  const json document = {
      {"txid", paid_txid},
      {"vout", {out({{"value", 0.0000123}}, {{"addresses", {known::main_address}}}, 0),
                out({{"value", 5000}}, {{"address", r1}}),  // no "n": its place
                out({{"satoshis", 700}}, {{"addresses", {foreign}}}, 2),
                out({{"value", 0}}, {{"addresses", {known::main_address}}}, 3),
                out({{"value", 1e300}}, {{"addresses", {known::main_address}}}, 4),
                out({{"satoshis", 2.5}}, {{"addresses", {5, known::main_address}}}, 5),
                out({{"value", 0.5}}, "text", 6),
                out({{"value", 0.5}}, {{"addresses", {known::main_address}}}, -7),
                json{{"value", 0.5}, {"n", 8}},
                out({{"value", 9000}}, {{"addresses", {known::main_address}}}, 9)}}};
  auto lock = wallet::lock_wallet();
  // The mark is set before the import, which must then pass over output 9 although its address and
  // amount are good.
  wallet::mark_outpoint_spent(paid_txid, 9);
  lock.unlock();
  net.fault("woc_tx", {{"status", 200}, {"body", document.dump()}});
  lock.lock();
  EXPECT_TRUE(wallet::import_own_outputs_of_tx(paid_txid));
  std::vector<std::pair<std::int32_t, std::int64_t>> kept;
  for (const auto& coin : wallet::change_coins) kept.push_back({coin.vout, coin.satoshis});
  // The fraction 0.0000123 is read as coins and gives 1230 satoshis, while the whole number 5000
  // is taken as satoshis already. 2.5 satoshis round to 3, and the number in front of that
  // output's address is skipped. Output 1 has no "n" and takes its position in the list.
  EXPECT_EQ(kept, (std::vector<std::pair<std::int32_t, std::int64_t>>{{0, 1230}, {1, 5000}, {5, 3}}));
  EXPECT_EQ(wallet::change_coins[1].hash160, hash_of(r1));

  // The decoded form when the plain one fails; neither, or a reply of another shape, imports nothing.
  wallet::change_coins.clear();
  lock.unlock();
  net.fault("woc_tx", {{"status", 500}, {"body", "x"}});
  net.fault("woc_tx_decoded", {{"status", 200}, {"body", document.dump()}});
  lock.lock();
  // The same outputs can be imported again because the list was cleared; what blocks a second
  // import is the kept coin.
  EXPECT_TRUE(wallet::import_own_outputs_of_tx(paid_txid));
  EXPECT_EQ(wallet::change_coins.size(), 3u);
  wallet::change_coins.clear();
  // A vout that is an object, or a reply that is an array, must end in false and not in an
  // exception.
  for (const json& body : {json{{"vout", json::object()}}, json::array()}) {
    lock.unlock();
    net.fault("woc_tx", {{"status", 200}, {"body", body.dump()}});
    lock.lock();
    EXPECT_FALSE(wallet::import_own_outputs_of_tx(paid_txid)) << body.dump();
  }
  lock.unlock();
  net.fault("woc_tx", {{"status", 404}, {"body", ""}});
  net.reset_counters();
  lock.lock();
  EXPECT_FALSE(wallet::import_own_outputs_of_tx(paid_txid)) << "the network does not know it";
  EXPECT_FALSE(wallet::import_own_outputs_of_tx("not a txid"));
  lock.unlock();
  // The 404 on the plain form led to one try of the decoded form. The text that is no txid added
  // no request, or the count would be higher.
  EXPECT_EQ(net.requests("woc_tx_decoded"), 1u);
  EXPECT_TRUE(wallet::change_coins.empty());
}

}  // namespace
