/*
 * Sends small transactions that carry a payload in a data output beside one or two 1-satoshi
 * outputs, paid from a pool of coins that hold their own keys. send_phone_payload takes the wallet
 * lock and runs the tries; each try selects coins, rebuilds the pool from the network if none fit,
 * then builds, signs and broadcasts. The fast way gives up the lock while it broadcasts, so it
 * marks its coins in flight first and checks afterwards that the same wallet is still loaded. The
 * careful way keeps the lock and may also spend unconfirmed coins. Coins refused as spent are
 * marked, and a prune takes them out of the pool.
 */
#include "wallet/phone_payments.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "identity/wallet_status.hpp"
#include "wallet/address.hpp"
#include "wallet/arc_client.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/broadcast_record.hpp"
#include "wallet/coin_selection.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/ordinals_client.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet/own_splits.hpp"
#include "wallet/reserved_coins.hpp"
#include "wallet/send.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"
#include "wallet/woc_client.hpp"

namespace wallet {

// A refresh leaves the pool sorted by rising amount, and select_phone_coins relies on that order
// to find the smallest fitting coin.
std::vector<tx_input> phone_coin_pool;
// Coins merged into each rebuilt pool until they are spent, so one that the chain service does not
// list yet is not lost by a refresh.
std::vector<tx_input> split_change_coins;
// Holds the outpoints of fast payments whose broadcast has not ended, under both byte orders of
// the txid. While it is not empty, a failed selection does not rebuild the pool.
std::unordered_set<std::string> inflight_outpoints;
std::unordered_set<std::string> own_split_txids;
// The coin_clock_ns reading at the start of the last refresh that replaced the pool; 0 after a
// clear, when there has been none.
std::int64_t pool_refreshed_at = 0;

namespace phone_payment_test_hooks {
// Both hooks run while the wallet lock is released, so a hook may take it to change the wallet in
// the middle of a payment.
void (*before_fast_broadcast)() = nullptr;
void (*after_fast_broadcast)() = nullptr;
}  // namespace phone_payment_test_hooks

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The spent set and the pool's length when the pool was last pruned. A pool changed since (coins added or taken
// away by anything but a prune) is pruned whole again.
struct pool_prune_point {
  spent_checkpoint spent;
  std::size_t size = 0;
};
pool_prune_point pool_pruned;

bool reserved_elsewhere(const std::string& txid, std::int32_t vout) {
  return is_emporium_reserved(txid, vout) || outpoint_reserved_by_gallery(txid, vout) ||
         outpoint_used_by_vbutton(txid, vout) || outpoint_held_by_veltrade(txid, vout);
}

// Both byte orders are stored so that a coin is recognised whichever way its source writes the
// txid.
void add_inflight(const std::vector<tx_input>& inputs) {
  for (const tx_input& in : inputs) {
    inflight_outpoints.insert(outpoint_key(in.txid, in.vout));
    const std::string reversed = reverse_hex64(in.txid);
    if (!reversed.empty()) inflight_outpoints.insert(outpoint_key(reversed, in.vout));
  }
}

// Has to erase just what add_inflight stored. A key left behind would keep its coin unusable and,
// by keeping the set from being empty, stop the rebuild that follows a failed selection.
void remove_inflight(const std::vector<tx_input>& inputs) {
  for (const tx_input& in : inputs) {
    inflight_outpoints.erase(outpoint_key(in.txid, in.vout));
    const std::string reversed = reverse_hex64(in.txid);
    if (!reversed.empty()) inflight_outpoints.erase(outpoint_key(reversed, in.vout));
  }
}

// The receive chain's addresses (HD) or the main address, as the pool is rebuilt from them.
std::vector<std::string> pool_addresses() {
  std::vector<std::string> out;
  if (wallet_is_hd) {
    for (std::uint32_t i = 0; i <= recv_counts[receive_account]; ++i) {
      const std::string address = own_address_at(receive_account, i);
      // An index that could not be derived comes back empty and is passed over. House-oracle
      // addresses are left out, so their coins do not pay for phone traffic.
      if (address.empty() || is_house_oracle_address(address)) continue;
      out.push_back(address);
    }
  } else if (!main_address.empty()) {
    out.push_back(main_address);
  }
  return out;
}

// The coin is changed only when a key was found.
bool key_of(const std::string& address, tx_input& coin) {
  platform::secret_string priv;
  std::string pub;
  hash160_bytes hash{};
  if (!find_key_for_address(address, priv, pub, hash)) return false;
  coin.priv = std::move(priv);
  coin.pub = pub;
  coin.hash160 = hash;
  return true;
}

bool listed_in(const std::vector<tx_input>& list, const std::string& txid, std::int32_t vout) {
  return std::any_of(list.begin(), list.end(),
                     [&](const tx_input& c) { return same_outpoint(c.txid, c.vout, txid, vout); });
}

bool sign_phone_inputs(std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs,
                       const hash160_bytes& change) {
  for (tx_input& in : inputs) {
    // A coin without a key of its own is signed with the main key, and the change hash takes the
    // place of its own hash.
    const bool own_key = !in.priv.empty();
    const platform::secret_string priv = own_key ? in.priv : main_priv;
    const std::string pub = own_key ? in.pub : main_pub;
    const hash160_bytes hash = own_key ? in.hash160 : change;
    if (!sign_input(in, inputs, outputs, hash, priv.view(), pub)) return false;
  }
  return true;
}

// True when the refusal says a coin of the inputs was spent already; they are marked spent then.
bool learn_from_refusal(const std::string& reply, const std::vector<tx_input>& inputs) {
  // Any other refusal, such as a network failure, leaves the coins unmarked: they stay available,
  // and no second try is made on their account.
  if (!is_conflict_error(reply) && !is_missing_inputs_error(reply)) return false;
  mark_inputs_spent_and_expire(inputs);
  return true;
}

// One try of send_phone_payload from the choice of coins on; `coin_refused` tells that the network refused the
// transaction because a coin of it was spent already (the coin is marked spent then).
std::string pay_phone_outputs(wallet_lock& lock, const std::vector<tx_output>& wanted,
                              const hash160_bytes& change, std::int64_t one_satoshi_outputs, std::int64_t need,
                              bool careful, bool& coin_refused) {
  coin_refused = false;
  std::string error;
  std::vector<tx_input> coins;
  if (!select_phone_coins(coins, need)) {
    // With coins in flight the pool is not rebuilt: those coins come back once their broadcasts end.
    if (inflight_outpoints.empty()) {
      std::string text;
      if (refresh_phone_pool(text, true)) select_phone_coins(coins, need);
    }
    // A failed selection leaves the list empty, so this one test covers both the first choice and
    // the one after the rebuild. Only a careful payment goes on to unconfirmed coins; a fast one
    // answers that it is waiting.
    if (coins.empty()) {
      std::string text;
      if (!careful || !select_unconfirmed_phone_coins(coins, need, text)) return waiting_for_coin_text;
    }
  }

  std::vector<tx_output> outputs;
  std::int64_t fee = 0;
  if (!build_tx_for_outputs(coins, outputs, change, wanted, fee, error, 0, phone_fee_rate)) return "error: " + error;
  // What the payment costs the wallet: the fee and the 1-satoshi outputs, without the change. A
  // fee of 50 with two such outputs gives 52, the number appended to the success reply.
  const std::int64_t spent = fee + one_satoshi_outputs;
  const bool signed_ok = sign_phone_inputs(coins, outputs, change);

  if (careful) {
    if (!signed_ok) {
      prune_phone_pool();
      return signing_failed_text;
    }
    std::string reply;
    // This function keeps the lock through the broadcast, so no in-flight marks are set on this
    // road.
    broadcast_tx(reply, coins, outputs, change, nullptr);
    prune_phone_pool();
    if (starts_with(reply, "success")) {
      identity::emit_balance_event(spent);
      return reply + " " + std::to_string(spent);
    }
    // The careful broadcaster marks the coins of a double spend itself and says so in its own words.
    coin_refused = learn_from_refusal(reply, coins) || reply == already_spent_text;
    prune_phone_pool();
    return reply;
  }

  if (!signed_ok) return signing_failed_text;
  // Must happen before the lock is released: a payment that runs during the broadcast would
  // otherwise pick the same coins from the pool, where they still are.
  add_inflight(coins);
  const bytes raw = serialize_tx(coins, outputs, false);
  if (raw.empty()) {
    remove_inflight(coins);
    return serialize_failed_text;
  }
  const std::string expected = txid_of(raw);
  const std::string hex = to_hex(raw);
  // Read while the lock is still held, to be compared once it is taken again.
  const std::uint64_t generation = wallet_generation.load();
  std::string txid, broadcast_error;
  lock.unlock();
  if (phone_payment_test_hooks::before_fast_broadcast != nullptr) phone_payment_test_hooks::before_fast_broadcast();
  const bool sent = fast_broadcast(hex, expected, txid, broadcast_error);
  if (phone_payment_test_hooks::after_fast_broadcast != nullptr) phone_payment_test_hooks::after_fast_broadcast();
  lock.lock();
  // coin_refused is still false on this return, so send_phone_payload makes no further try: the
  // outputs and change hash were prepared for the earlier wallet.
  if (wallet_generation.load() != generation || !wallet_loaded()) {
    // Another wallet is loaded now: its state must not receive this wallet's coins, marks or change.
    if (sent) return "success: " + txid + " " + std::to_string(spent);
    return broadcast_error.empty() ? fast_broadcast_failed_reply : broadcast_error;
  }
  // Done for success and failure alike. After a refusal that is not about spent coins, the same
  // coins can then be chosen by the next payment.
  remove_inflight(coins);
  if (sent) {
    last_sent_txid = txid;
    record_broadcast_tx(coins, outputs, txid, change);
    // Comes after the record, so the pool is tested against the spent set as the record leaves it.
    prune_phone_pool();
    identity::emit_balance_event(spent);
    return "success: " + txid + " " + std::to_string(spent);
  }
  // The marking comes before the prune; the other way round the refused coin would still be in the
  // pool.
  coin_refused = learn_from_refusal(broadcast_error, coins);
  prune_phone_pool();
  return broadcast_error.empty() ? fast_broadcast_failed_reply : broadcast_error;
}

}  // namespace

// An estimate made before any coin is chosen: the fee for the payload plus a fixed overhead, a
// margin, and 1 satoshi for each paid output. A payload of 200 bytes with a second address needs
// the fee for 200 + phone_payload_overhead bytes, plus phone_need_margin, plus 2.
std::int64_t phone_payment_need(std::size_t payload_size, bool has_second) {
  return fee_for_size(static_cast<std::int64_t>(payload_size) + phone_payload_overhead, phone_fee_rate) +
         phone_need_margin + (has_second ? 2 : 1);
}

void clear_phone_pool_state() {
  phone_coin_pool.clear();
  split_change_coins.clear();
  inflight_outpoints.clear();
  own_split_txids.clear();
  clear_own_split_order();
  pool_refreshed_at = 0;
  // The prune point describes the pool just emptied, so it is reset together with it.
  pool_pruned = {};
}

bool is_own_split_txid(const tx_input& coin) {
  if (coin.txid.empty()) return false;
  if (own_split_txids.count(coin.txid) != 0) return true;
  const std::string reversed = reverse_hex64(coin.txid);
  return !reversed.empty() && own_split_txids.count(reversed) != 0;
}

bool outpoint_in_flight(const std::string& txid, std::int32_t vout) {
  // Answers at once when no broadcast is running, without building keys or reversing the txid.
  if (inflight_outpoints.empty()) return false;
  if (inflight_outpoints.count(outpoint_key(txid, vout)) != 0) return true;
  const std::string reversed = reverse_hex64(txid);
  return !reversed.empty() && inflight_outpoints.count(outpoint_key(reversed, vout)) != 0;
}

bool phone_coin_usable(const tx_input& coin) {
  if (coin.satoshis < 2 || outpoint_is_spent(coin.txid, coin.vout)) return false;
  if (outpoint_in_flight(coin.txid, coin.vout)) return false;
  // Height 0 means unconfirmed. Such a coin passes only as an output of one of the wallet's own
  // splits and up to split_coin_usable_max; a larger output of the same split has to wait for its
  // block. With any other height the amount has no upper limit.
  return coin.height != 0 || (is_own_split_txid(coin) && coin.satoshis <= split_coin_usable_max);
}

void prune_phone_pool() {
  // A pool that was pruned against the whole spent set and has not changed since loses only coins of the keys
  // added to the set since then, found by comparison: a spent test of every coin would cost a call more with
  // every coin its blocks confirm.
  std::vector<std::string_view> added;
  // The short way needs both an unchanged pool length and a spent set that can still name its
  // additions since the checkpoint; if either fails, every coin is tested.
  if (pool_pruned.size == phone_coin_pool.size() && spent_keys_added_since(pool_pruned.spent, added)) {
    if (!added.empty()) {
      std::vector<std::pair<std::string_view, std::int32_t>> outpoints;
      for (std::string_view key : added) {
        // A key the set holds in a form no test matches (one of another program, in capitals) spends nothing.
        const auto outpoint = outpoint_of_key(key);
        if (outpoint && outpoint_is_spent(std::string(outpoint->first), outpoint->second)) {
          outpoints.push_back(*outpoint);
        }
      }
      phone_coin_pool.erase(std::remove_if(phone_coin_pool.begin(), phone_coin_pool.end(),
                                           [&](const tx_input& c) {
                                             return std::any_of(outpoints.begin(), outpoints.end(), [&](const auto& o) {
                                               return same_outpoint(c.txid, c.vout, o.first, o.second);
                                             });
                                           }),
                            phone_coin_pool.end());
    }
  } else {
    phone_coin_pool.erase(std::remove_if(phone_coin_pool.begin(), phone_coin_pool.end(),
                                         [](const tx_input& c) {
                                           // The full pass also drops coins of 1 satoshi or less,
                                           // which the short way need not look for in a pool
                                           // already pruned.
                                           return c.satoshis <= 1 || outpoint_is_spent(c.txid, c.vout);
                                         }),
                          phone_coin_pool.end());
  }
  // Taken after the erasing, so the length is that of the coins kept: 10 coins with 2 spent store
  // 8, and a later prune that finds 8 may take the short way.
  pool_pruned = {spent_checkpoint_now(), phone_coin_pool.size()};
}

bool is_own_receive_address(const std::string& address) {
  // A house-oracle address is refused even when the wallet holds its key, in line with
  // pool_addresses.
  if (address.empty() || is_house_oracle_address(address)) return false;
  if (!wallet_is_hd) return address == main_address;
  if (mnemonic.empty()) return false;
  for (std::uint32_t i = 0; i <= recv_counts[receive_account]; ++i) {
    if (own_address_at(receive_account, i) == address) return true;
  }
  return false;
}

// Holds the rules for taking one coin from outside the pool: an own receive address, at least 2
// satoshis, a well-formed txid, and neither spent, in flight, protected nor reserved. The key is
// looked up only after all of these pass, and out is written only on success.
bool adopt_coin(const std::string& address, const utxo& coin, tx_input& out) {
  if (!is_own_receive_address(address) || coin.satoshis < 2 || !is_hex64(coin.txid)) return false;
  if (outpoint_is_spent(coin.txid, coin.vout) || outpoint_in_flight(coin.txid, coin.vout)) return false;
  if (coin_is_protected_for_address(address, coin) || coin_is_protected(coin)) return false;
  if (reserved_elsewhere(coin.txid, coin.vout)) return false;
  tx_input adopted;
  if (!key_of(address, adopted)) return false;
  adopted.txid = coin.txid;
  adopted.vout = coin.vout;
  adopted.satoshis = coin.satoshis;
  adopted.height = coin.height;
  out = std::move(adopted);
  return true;
}

bool refresh_phone_pool(std::string& text, bool forced) {
  text.clear();
  // Loaded ahead of the prune, so that the prune already tests the pool against the registry's
  // entries.
  load_spent_registry();
  prune_phone_pool();
  const std::int64_t now = coin_clock_ns();
  if (!forced) {
    const std::int64_t interval = phone_coin_pool.empty() ? pool_empty_interval_ns : pool_interval_ns;
    // An unforced call within the interval answers true without looking for coins, even when the
    // pool is empty; true therefore does not promise a coin.
    if (now - pool_refreshed_at < interval) return true;
  }
  if (!wallet_is_hd && main_address.empty()) {
    text = waiting_for_coin_text;
    return false;
  }
  // The splits of an earlier run (or of another run of this wallet) are as much our own as this run's.
  load_own_splits();
  std::vector<tx_input> fresh;
  bool fetched = false;
  const reserve_read_once reserves;  // every fetched coin is tested against the same reading of the four files
  for (const std::string& address : pool_addresses()) {
    std::vector<utxo> coins;
    std::string error;
    // The second source is asked only when the paged one fails. If both fail the address is
    // skipped and the others still count.
    if (!fetch_all_unspent_paged(address, coins, error) &&
        !fetch_utxo_list(woc_api_base() + "/address/" + address + "/unspent", coins, error)) {
      continue;
    }
    // An answer without coins also counts as fetched, so a wallet that has been emptied gets an
    // empty pool and does not keep its old one.
    fetched = true;
    // The key is looked up once per address and copied into each of its coins.
    tx_input keyed;
    if (!key_of(address, keyed)) continue;
    for (const utxo& coin : coins) {
      if (coin.satoshis <= 1 || outpoint_is_spent(coin.txid, coin.vout)) continue;
      tx_input candidate = keyed;
      candidate.txid = coin.txid;
      candidate.vout = coin.vout;
      candidate.satoshis = coin.satoshis;
      candidate.height = coin.height;
      // This test needs the txid filled in above. Unconfirmed coins from anyone else, or from
      // ordinary change, stay out of the pool.
      if (coin.height == 0 && !is_own_split_txid(candidate)) continue;
      if (coin_is_protected_for_address(address, coin) || coin_is_protected(coin)) continue;
      if (reserved_elsewhere(coin.txid, coin.vout)) continue;
      if (listed_in(fresh, coin.txid, coin.vout)) continue;
      fresh.push_back(std::move(candidate));
    }
  }
  split_change_coins.erase(std::remove_if(split_change_coins.begin(), split_change_coins.end(),
                                          [](const tx_input& c) {
                                            return c.satoshis <= 1 || outpoint_is_spent(c.txid, c.vout);
                                          }),
                           split_change_coins.end());
  // Marks where the fetched coins end. A split coin that was fetched too is taken in its fetched
  // form, with the height the service gave; the splits appended below are compared with the
  // fetched part only.
  const std::size_t fetched_count = fresh.size();
  for (const tx_input& split : split_change_coins) {
    const std::vector<tx_input> fetched_only(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(fetched_count));
    if (!listed_in(fetched_only, split.txid, split.vout)) fresh.push_back(split);
  }
  // The old pool survives only when no address could be read and no split coin is left.
  if (fetched || !fresh.empty()) {
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const tx_input& a, const tx_input& b) { return a.satoshis < b.satoshis; });
    phone_coin_pool = std::move(fresh);
    pool_pruned = {};  // the next prune looks at every coin of the new pool
    // The time was read before the requests, so the interval runs from the start of the refresh. A
    // failed refresh does not move it and may be repeated at once.
    pool_refreshed_at = now;
    return true;
  }
  // Nothing could be fetched, so the call still succeeds if the old pool has an unspent coin left.
  prune_phone_pool();
  if (phone_coin_pool.empty()) {
    text = waiting_for_coin_text;
    return false;
  }
  return true;
}

// Prefers one coin that covers the need, the smallest such in a sorted pool, and otherwise adds up
// coins from the largest down. For a need of 100, a pool of 40, 60 and 120 gives the 120 alone,
// while 30, 40 and 70 gives 70 and 40. The coins are copied and stay in the pool, so the caller
// must mark them in flight or keep the lock until they are spent.
bool select_phone_coins(std::vector<tx_input>& out, std::int64_t need) {
  out.clear();
  prune_phone_pool();
  for (const tx_input& coin : phone_coin_pool) {
    if (coin.satoshis >= need && phone_coin_usable(coin)) {
      out.push_back(coin);
      return true;
    }
  }
  std::int64_t sum = 0;
  // Starting from the largest reaches the need with the fewest inputs. If phone_max_coins coins do
  // not reach it, the list is emptied and nothing is selected.
  for (auto it = phone_coin_pool.rbegin(); it != phone_coin_pool.rend() && out.size() < phone_max_coins; ++it) {
    if (!phone_coin_usable(*it)) continue;
    out.push_back(*it);
    sum += it->satoshis;
    if (sum >= need) return true;
  }
  out.clear();
  return false;
}

// Gathers candidates from the remembered change first and then from the network's unconfirmed
// lists. Unlike the pool, it takes unconfirmed coins that do not come from an own split.
bool select_unconfirmed_phone_coins(std::vector<tx_input>& out, std::int64_t need, std::string& text) {
  out.clear();
  text.clear();
  std::vector<tx_input> candidates;
  for (const change_coin& c : change_coins) {
    if (c.priv.empty() || c.satoshis <= 1 || outpoint_is_spent(c.txid, c.vout)) continue;
    tx_input adopted;
    // A hash with no known address gives an empty address, which adopt_coin refuses.
    if (!adopt_coin(address_for_hash160(c.hash160), {c.txid, c.vout, c.satoshis, c.height}, adopted)) continue;
    // The change coin's own key and hash replace those found through the address.
    adopted.priv = c.priv;
    adopted.pub = c.pub;
    adopted.hash160 = c.hash160;
    if (!listed_in(candidates, adopted.txid, adopted.vout)) candidates.push_back(std::move(adopted));
  }
  std::vector<std::string> addresses = pool_addresses();
  // For a single-key wallet pool_addresses gives the main address unfiltered, so one that is also
  // a house-oracle address is taken out here.
  if (!wallet_is_hd && !is_own_receive_address(main_address)) addresses.clear();
  for (const std::string& address : addresses) {
    std::vector<utxo> coins;
    std::string error;
    if (!fetch_utxo_list(woc_api_base() + "/address/" + address + "/unconfirmed/unspent", coins, error)) continue;
    for (const utxo& coin : coins) {
      tx_input adopted;
      if (!adopt_coin(address, coin, adopted)) continue;
      // A coin already taken from the remembered change is kept in that form, and the listed copy
      // is dropped.
      if (!listed_in(candidates, adopted.txid, adopted.vout)) candidates.push_back(std::move(adopted));
    }
  }
  if (!candidates.empty()) {
    // The same choice as in select_phone_coins: the smallest single coin that is enough, else the
    // largest ones together. The usability test is not repeated, because adopt_coin has already
    // refused spent and in-flight coins.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const tx_input& a, const tx_input& b) { return a.satoshis < b.satoshis; });
    for (const tx_input& coin : candidates) {
      if (coin.satoshis >= need) {
        out.push_back(coin);
        return true;
      }
    }
    std::int64_t sum = 0;
    for (auto it = candidates.rbegin(); it != candidates.rend() && out.size() < phone_max_coins; ++it) {
      out.push_back(*it);
      sum += it->satoshis;
      if (sum >= need) return true;
    }
    out.clear();
  }
  text = waiting_for_coin_text;
  return false;
}

std::string send_phone_payload(const std::string& destination, const std::string& payload, bool careful,
                               const std::string& second_address) {
  if (!wallet_connected()) return wallet_not_connected_text;
  if (payload.empty()) return empty_payload_text;

  auto lock = lock_wallet();
  if (!load_wallet()) return no_wallet_loaded_text;
  hash160_bytes dest_hash{}, second_hash{}, change{};
  if (!decode_address(destination, dest_hash)) return phone_address_failed_text;
  std::string error;
  if (!choose_change_address(change, error)) return "error: " + error;
  // A second address that does not decode is left out and the payment goes on with one paid
  // output; only the destination must decode.
  const bool has_second = !second_address.empty() && decode_address(second_address, second_hash);
  const std::int64_t one_satoshi_outputs = has_second ? 2 : 1;
  const std::int64_t need = phone_payment_need(payload.size(), has_second);

  std::vector<tx_output> wanted;
  wanted.push_back({1, p2pkh_script(dest_hash)});
  if (has_second) wanted.push_back({1, p2pkh_script(second_hash)});
  // The payload output carries 0 satoshis and so adds nothing to the amount needed beyond the fee
  // for its size.
  wanted.push_back({0, data_output_script(payload)});

  // A coin the network refused as spent (another program of this wallet paid with it first) is marked spent by
  // the refusal, so a second try pays from another coin: a message or voice chunk is not lost to such a race.
  std::string reply;
  // The outputs, change hash and need are the same for every try; only the coins differ. A fast
  // try releases and retakes this lock, so wallet state read before a try may have changed after
  // it.
  for (int attempt = 0; attempt < phone_payment_attempts; ++attempt) {
    bool coin_refused = false;
    reply = pay_phone_outputs(lock, wanted, change, one_satoshi_outputs, need, careful, coin_refused);
    // Success and every failure other than a spent coin end the loop. When the tries run out, the
    // caller gets the last refusal.
    if (!coin_refused) break;
  }
  return reply;
}

}  // namespace wallet
