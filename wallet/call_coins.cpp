/*
 * Counts the spendable coins of the phone coin pool and, when they run low, splits one larger coin
 * into many by paying the wallet itself. Both entry points refresh phone_coin_pool first and hold
 * the wallet lock to the end, the broadcast included. After a successful broadcast
 * adopt_split_outputs puts the new coins straight into the pool, so they can be counted without
 * waiting for the chain.
 */
#include "wallet/call_coins.hpp"

#include <algorithm>
#include <vector>

#include "identity/wallet_status.hpp"
#include "wallet/address.hpp"
#include "wallet/arc_client.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/broadcast_record.hpp"
#include "wallet/coin_selection.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/own_splits.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/send.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace wallet {

namespace {

// The 20 bytes of a pay-to-public-key-hash script, or false for any other script.
bool p2pkh_hash(const bytes& script, hash160_bytes& out) {
  if (script.size() != 25 || script[0] != 0x76 || script[1] != 0xa9 || script[2] != 0x14 || script[23] != 0x88 ||
      script[24] != 0xac) {
    return false;
  }
  std::copy(script.begin() + 3, script.begin() + 23, out.begin());
  return true;
}

// Puts the split's outputs of at least 2000 satoshis into the pool as own split coins.
void adopt_split_outputs(const std::string& txid, const std::vector<tx_output>& outputs, const tx_input& source,
                         const hash160_bytes& change) {
  remember_own_split(txid);
  tx_input keys;
  if (source.hash160 == change) {
    keys.priv = source.priv;
    keys.pub = source.pub;
    keys.hash160 = source.hash160;
  } else {
    platform::secret_string priv;
    std::string pub;
    hash160_bytes hash{};
    // Without a key for the change address the new coins could not be signed for, so none enters
    // the pool.
    if (!find_key_for_address(address_from_hash160(change), priv, pub, hash)) return;
    keys.priv = std::move(priv);
    keys.pub = pub;
    keys.hash160 = hash;
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    hash160_bytes hash{};
    if (outputs[i].satoshis < call_coin_satoshis || !p2pkh_hash(outputs[i].script, hash)) continue;
    tx_input coin = keys;
    coin.txid = txid;
    coin.vout = static_cast<std::int32_t>(i);
    coin.satoshis = outputs[i].satoshis;
    coin.height = 0;
    coin.hash160 = hash;
    split_change_coins.push_back(coin);
    phone_coin_pool.push_back(std::move(coin));
  }
}

}  // namespace

// Returns 0 when the refresh fails. A pool of only smaller coins counts as 1: coins of 500 and
// 1500 satoshis give 1, as a single coin of 2000 does.
int count_ready_coins() {
  auto lock = lock_wallet();
  std::string text;
  if (!refresh_phone_pool(text, false)) return 0;
  int ready = 0;
  bool small = false;
  for (const tx_input& coin : phone_coin_pool) {
    if (coin.satoshis <= 1 || outpoint_is_spent(coin.txid, coin.vout)) continue;
    if (coin.satoshis >= call_coin_satoshis) ++ready;
    else small = true;
  }
  return ready == 0 && small ? 1 : ready;
}

std::string prepare_call_coins() {
  if (!wallet_connected()) return wallet_not_connected_text;
  auto lock = lock_wallet();
  if (!load_wallet()) return no_wallet_loaded_text;
  std::string text;
  if (!refresh_phone_pool(text, true)) return text;

  int ready = 0;
  const tx_input* confirmed = nullptr;
  const tx_input* split = nullptr;
  for (const tx_input& coin : phone_coin_pool) {
    if (coin.satoshis < call_coin_satoshis || outpoint_is_spent(coin.txid, coin.vout)) continue;
    // A coin a fast payment is broadcasting is no longer there to split or to count as ready.
    if (outpoint_in_flight(coin.txid, coin.vout)) continue;
    // A confirmed coin counts as ready and may also be the source. An unconfirmed one matters only
    // when it comes from an own split: ready up to split_coin_usable_max, a possible source above
    // it.
    if (coin.height != 0) {
      ++ready;
      if (confirmed == nullptr || coin.satoshis > confirmed->satoshis) confirmed = &coin;
    } else if (is_own_split_txid(coin)) {
      if (coin.satoshis <= split_coin_usable_max) {
        ++ready;
      } else if (split == nullptr || coin.satoshis > split->satoshis) {
        split = &coin;
      }
    }
  }
  if (ready >= ready_enough) return call_coins_ready_text;
  const tx_input* chosen = confirmed != nullptr ? confirmed : split;
  if (chosen == nullptr) return ready > 0 ? call_coins_ready_text : waiting_for_coin_text;

  // The 1 makes up for a confirmed source, which was counted as ready and is used up: with 100
  // ready, 21 parts and the 99 left make 120.
  std::int64_t wanted = std::min<std::int64_t>(split_outputs_max + 1 - ready, split_outputs_max);
  hash160_bytes change{};
  std::string error;
  if (!choose_change_address(change, error)) return "error: " + error;
  // Copied because chosen points into phone_coin_pool, and adopt_split_outputs appends to that
  // vector while it still reads the source's keys.
  const tx_input source = *chosen;

  std::vector<tx_input> inputs;
  std::vector<tx_output> outputs;
  std::int64_t fee = 0;
  bool built = false;
  for (int attempt = 0; attempt < split_build_attempts && !built; ++attempt) {
    const std::int64_t gain = source.satoshis - fee_for_size(40 * wanted + 220, split_fee_rate) - 50;
    if (gain < split_min_gain) return call_coins_ready_text;
    const std::int64_t parts = gain / call_coin_satoshis;
    if (parts < split_parts_min) return call_coins_ready_text;
    wanted = std::min(parts, wanted);
    // wanted is at most gain / 2000, so per comes out at 2000: a gain of 50000 gives 25 parts, of
    // which 24 are asked for as outputs here.
    const std::int64_t per = std::min(gain / wanted, call_coin_satoshis);
    const std::vector<tx_output> wanted_outputs(static_cast<std::size_t>(wanted - 1), tx_output{per, p2pkh_script(change)});
    inputs = {source};
    built = build_tx_for_outputs(inputs, outputs, change, wanted_outputs, fee, error, 1, split_fee_rate);
    if (!built) {
      // A failed build is tried again with a third fewer parts, such as 120, 80, then 53.
      wanted = 2 * wanted / 3;
      if (wanted < split_parts_min) break;
    }
  }
  if (!built) return "error: " + error;

  if (!sign_input(inputs[0], inputs, outputs, source.hash160, source.priv.view(), source.pub)) {
    prune_phone_pool();
    return signing_failed_text;
  }
  std::string reply;
  broadcast_tx(reply, inputs, outputs, change, nullptr);
  if (reply.rfind("success", 0) == 0) {
    // Without a space, find gives npos, the added 1 wraps to 0 and the whole reply is kept, which
    // is_hex64 then turns down.
    std::string txid = reply.substr(std::min(reply.size(), reply.find(' ') + 1));
    while (!txid.empty() && (txid.back() == ' ' || txid.back() == '\n' || txid.back() == '\r')) txid.pop_back();
    txid = txid.substr(0, 64);
    if (is_hex64(txid)) adopt_split_outputs(txid, outputs, source, change);
    prune_phone_pool();
    pool_refreshed_at = coin_clock_ns();
    identity::emit_balance_event(fee);
    return reply;
  }
  // The mark must come before the prune, which can then drop the source so that the next call does
  // not choose it again.
  if (is_conflict_error(reply) || is_missing_inputs_error(reply)) mark_inputs_spent_and_expire(inputs);
  prune_phone_pool();
  return reply;
}

}  // namespace wallet
