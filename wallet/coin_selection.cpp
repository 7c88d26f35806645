/*
 * Gathers the wallet's spendable coins as transaction inputs with their keys, and builds
 * transactions from such inputs. Gathering reads the address cache and the change coins, passes
 * each coin through one candidate test and sorts what is left; the builders take inputs from the
 * front, so that order decides which coins are spent. Both builders end in finish_build, which
 * settles fee and change. Gathering also alters shared state: accepted coins leave change_coins in
 * memory, and spent entries leave the offer lock file.
 */
#include "wallet/coin_selection.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "identity/data_folder.hpp"
#include "platform/files.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/broadcast_record.hpp"
#include "wallet/chain_http.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet/ordinals_client.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/reserved_coins.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_state.hpp"

namespace wallet {

namespace {

// 16 * 1,048,576 = 16,777,216 bytes, handed to the file read as its limit.
constexpr std::size_t offer_lock_file_limit = 16u << 20;

// An entry is 64 hex digits, an underscore and the output number, so the underscore must sit at
// index 64 and the number starts at 65. An entry of another shape counts as not spent and
// therefore stays in the list.
bool offer_lock_spent(const std::string& entry) {
  const std::size_t underscore = entry.find('_');
  if (underscore != 64) return false;
  const std::string txid = entry.substr(0, 64);
  if (!is_hex64(txid)) return false;
  const int vout = std::atoi(entry.c_str() + 65);
  return outpoint_is_spent(txid, vout);
}

// Tells whether anything was removed, which prune_offer_locks uses to decide if the file needs
// rewriting.
bool drop_spent_offer_locks(std::vector<std::string>& list) {
  const std::size_t before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(), offer_lock_spent), list.end());
  return list.size() != before;
}

}  // namespace

std::string insufficient_funds_text(std::int64_t need, std::int64_t have) {
  return "insufficient funds. Need " + std::to_string(need) + " sats, you have " + std::to_string(have) +
         " in your Keldra wallet.";
}

// Only letters, digits, '-' and '_' of the wallet id reach the file name, so no path separator
// can: "a/b.c" becomes "abc". An id with nothing left uses "none".
std::string offer_locks_path() {
  std::string id;
  for (char c : bound_wallet_id) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_') id += c;
  }
  if (id.empty()) id = "none";
  const std::string folder = identity::data_folder_path() + "/gallery";
  platform::make_folders(folder);
  return folder + "/offer_locks_" + id + ".json";
}

void load_offer_locks(std::vector<std::string>& list) {
  list.clear();
  std::string text;
  if (!platform::read_file(offer_locks_path(), text, offer_lock_file_limit)) return;
  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object, so the list then stays empty.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return;
  const auto found = doc.find("utxos");
  if (found == doc.end() || !found->is_array()) return;
  for (const auto& element : *found) {
    if (!element.is_string()) continue;  // one bad entry releases nothing else
    // The candidate test compares these entries as exact text with a key in lower case.
    std::string entry = lowercase(element.get<std::string>());
    if (!entry.empty()) list.push_back(std::move(entry));
  }
}

void save_offer_locks(const std::vector<std::string>& list) {
  const nlohmann::json doc = {{"utxos", list}};
  std::string error;
  platform::replace_file(offer_locks_path(), doc.dump(2) + "\n", 0600, error);  // a failed write is silent
}

void prune_offer_locks(std::vector<std::string>& list) {
  if (!drop_spent_offer_locks(list)) return;
  // The gallery may have added offers since the first read: prune what the file holds now, not the old copy.
  load_offer_locks(list);
  drop_spent_offer_locks(list);
  save_offer_locks(list);
}

std::string outpoint_underscore_key(const std::string& txid, std::int32_t vout) {
  return lowercase(txid) + "_" + std::to_string(vout);
}

// Holds only while less than recent_spend_window_ns has passed since last_broadcast_at, and
// accepts the txid in either byte order.
bool is_last_broadcast_txid(const std::string& txid) {
  if (last_broadcast_txid.empty()) return false;
  if (coin_clock_ns() - last_broadcast_at >= recent_spend_window_ns) return false;
  const std::string lower = lowercase(txid);
  const std::string last = lowercase(last_broadcast_txid);
  return lower == last || lower == reverse_hex64(last);
}

// The one gate to the candidate list. Every refusal comes before the first change to state or
// change_coins, so a refused coin leaves both as they were. An empty address selects the
// protection test that is not tied to an address, as for pending change.
void add_candidate_input(gathering_state& state, const utxo& coin, std::string_view priv_hex,
                         const std::string& pub_hex, const hash160_bytes& hash, const std::string& address) {
  if (!is_hex64(coin.txid)) return;
  if (outpoint_is_spent(coin.txid, coin.vout) || outpoint_in_flight(coin.txid, coin.vout)) return;
  if (!address.empty() ? coin_is_protected_for_address(address, coin) : coin_is_protected(coin)) return;
  if (is_emporium_reserved(coin.txid, coin.vout) || outpoint_reserved_by_gallery(coin.txid, coin.vout) ||
      outpoint_used_by_vbutton(coin.txid, coin.vout) || outpoint_held_by_veltrade(coin.txid, coin.vout)) {
    return;
  }
  const std::string key = outpoint_underscore_key(coin.txid, coin.vout);
  if (std::find(state.offer_locks.begin(), state.offer_locks.end(), key) != state.offer_locks.end()) return;
  // The same outpoint as a listed candidate (either byte order, any letter case): a set instead of a walk, so
  // gathering a large wallet stays linear.
  const std::string lower = lowercase(coin.txid);
  if (state.listed.count(outpoint_key(lower, coin.vout)) != 0) return;
  // An accepted coin leaves the change list in memory, so a later pass over pending change does
  // not offer it again.
  change_coins.erase(std::remove_if(change_coins.begin(), change_coins.end(),
                                    [&](const change_coin& c) { return same_outpoint(c.txid, c.vout, coin.txid, coin.vout); }),
                     change_coins.end());
  tx_input input;
  input.txid = coin.txid;
  input.vout = coin.vout;
  input.satoshis = coin.satoshis;
  input.height = coin.height;
  input.priv = platform::secret_string(priv_hex);
  input.pub = pub_hex;
  input.hash160 = hash;
  state.candidates.push_back(std::move(input));
  state.total += coin.satoshis;
  // Both byte orders are recorded, which is why the duplicate test above needs only one lookup.
  state.listed.insert(outpoint_key(lower, coin.vout));
  state.listed.insert(outpoint_key(reverse_hex64(lower), coin.vout));
}

void add_pending_change_inputs(gathering_state& state) {
  // The candidate test erases from change_coins, so the loop walks a copy; the key views passed on
  // below point into that copy and stay valid too.
  const std::vector<change_coin> snapshot = change_coins;
  for (const change_coin& c : snapshot) {
    if (!is_last_broadcast_txid(c.txid)) continue;
    const utxo coin{c.txid, c.vout, c.satoshis, c.height};
    // A change coin stored without its own key or public key uses the main one in its place.
    add_candidate_input(state, coin, c.priv.empty() ? main_priv.view() : c.priv.view(),
                        c.pub.empty() ? main_pub : c.pub, c.hash160, "");
  }
}

namespace {

// Offers nothing when the address does not decode or its cache entry is absent or not valid. Age
// is not tested: a stale list is offered like a fresh one, so a caller that needs current coins
// must refresh first.
void offer_cached_coins(gathering_state& state, const std::string& address, std::string_view priv,
                        const std::string& pub) {
  hash160_bytes hash{};
  if (!decode_address(address, hash)) return;
  const address_utxo_entry* entry = find_address_entry(address);
  if (entry == nullptr || !entry->valid) return;
  const std::vector<utxo> coins = entry->coins.unpacked();  // the candidate test may touch the caches' neighbours
  for (const utxo& coin : coins) add_candidate_input(state, coin, priv, pub, hash, address);
}

void offer_own_key(gathering_state& state, const key_path& path) {
  platform::secret_string priv;
  std::string pub, address;
  if (!derive_path_key(path, priv, pub, address)) return;
  offer_cached_coins(state, address, priv.view(), pub);
}

}  // namespace

// The registry and change coins are loaded first because the candidate test reads them, and the
// offer locks are pruned before any coin is compared with them. False means no candidate was
// found, and error stays empty then.
bool gather_spendable_inputs(std::vector<tx_input>& candidates, std::int64_t& total, std::string& error) {
  candidates.clear();
  total = 0;
  error.clear();
  load_spent_registry();
  load_change_coins();
  const reserve_read_once reserves;  // every coin is tested against the same reading of the four files
  gathering_state state{candidates, total, {}, {}};
  load_offer_locks(state.offer_locks);
  prune_offer_locks(state.offer_locks);

  // Goes before the cached lists, so a coin found in both is taken from its change record, with
  // that record's key and height, and the cached copy is refused as a duplicate.
  add_pending_change_inputs(state);
  if (wallet_is_hd) {
    if (!mnemonic.empty()) {
      // The bound is inclusive: a count of 2 offers indexes 0, 1 and 2. The identity key adds one
      // more address after the loop.
      for (std::uint32_t i = 0; i <= recv_counts[receive_account]; ++i) {
        offer_own_key(state, wallet_key_path(receive_account, i));
      }
      offer_own_key(state, wallet_key_path(identity_account, 0));
    }
  } else if (!main_address.empty()) {
    offer_cached_coins(state, main_address, main_priv.view(), main_pub);
  }
  add_pending_change_inputs(state);

  // Importing is a last resort for when nothing else could be offered; the last sent transaction
  // is tried only if importing from the last broadcast one failed.
  if (candidates.empty()) {
    if (import_own_outputs_of_tx(last_broadcast_txid)) {
      add_pending_change_inputs(state);
    } else if (import_own_outputs_of_tx(last_sent_txid)) {
      add_pending_change_inputs(state);
    }
  }
  // Confirmed coins come first, then larger ones: 900 unconfirmed, 100 confirmed and 500 confirmed
  // become 500, 100, 900. Ties keep the order in which they were gathered.
  std::stable_sort(candidates.begin(), candidates.end(), [](const tx_input& a, const tx_input& b) {
    const bool a_confirmed = a.height != 0, b_confirmed = b.height != 0;
    if (a_confirmed != b_confirmed) return a_confirmed;
    return a.satoshis > b.satoshis;
  });
  return !candidates.empty();
}

bytes data_output_script(const std::string& data) {
  // OP_0 and OP_RETURN lead the script, and the data is pushed after them.
  bytes script{0x00, 0x6a};
  push_script_data(script, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  return script;
}

namespace {

// Measures by serialising the whole transaction; callers treat 0 as a transaction that could not
// be built.
std::size_t sized_length(const std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs) {
  return serialize_tx(inputs, outputs, true).size();
}

// The steps both builders end with: size, fee, change (kept only when it survives its own fee), the shortfall.
bool finish_build(const std::vector<tx_input>& inputs, std::vector<tx_output>& outputs, const hash160_bytes& change,
                  std::int64_t sum, std::int64_t total, std::int64_t rate, std::int64_t& fee_out, std::string& error) {
  const std::size_t size = sized_length(inputs, outputs);
  if (size == 0) {
    error = build_failed_text;
    return false;
  }
  std::int64_t fee = fee_for_size(static_cast<std::int64_t>(size), rate);
  // With total 1000, sum 900 and fee 20, 80 is left and a change output is tried. If that raises
  // the fee to 24, change gets 76.
  if (total - sum - fee > 0) {
    // Added with a value of 0 because its amount depends on the size it causes; amounts have a
    // fixed width in a transaction, so filling it in later does not lengthen the output.
    outputs.push_back({0, p2pkh_script(change)});
    const std::size_t with_change = sized_length(inputs, outputs);
    const std::int64_t change_fee = fee_for_size(static_cast<std::int64_t>(with_change), rate);
    const std::int64_t remainder = total - sum - change_fee;
    if (with_change != 0 && remainder > 0) {
      outputs.back().satoshis = remainder;
      fee = change_fee;
    } else {
      outputs.pop_back();
      // Change that cannot pay for itself goes to the fee: with total 1000, sum 900 and a fee of
      // 97, or 101 with change, the remainder would be -1, so the output is removed and the fee
      // becomes 100.
      fee = total - sum;
    }
  }
  // Set before the shortfall test, so the caller sees the fee even when the build fails for lack
  // of funds.
  fee_out = fee;
  if (total < sum + fee) {
    error = insufficient_funds_text(sum + fee, total);
    return false;
  }
  return true;
}

}  // namespace

// Takes candidates in inputs and leaves the chosen ones there. Once selection starts the
// candidates are moved out, so after a shortfall the unused ones are gone and a retry needs a new
// list; an invalid amount returns before that.
bool build_payment_tx(std::vector<tx_input>& inputs, std::vector<tx_output>& outputs, const hash160_bytes& payee,
                      const hash160_bytes& change, std::int64_t amount, const std::string& data, std::int64_t& fee,
                      std::string& error) {
  fee = 0;
  error.clear();
  outputs.clear();
  if (amount < 0 || amount > max_money_satoshis) {
    error = invalid_output_text;
    return false;
  }
  outputs.push_back({amount, p2pkh_script(payee)});
  if (!data.empty()) outputs.push_back({0, data_output_script(data)});

  std::vector<tx_input> selection;
  std::int64_t total = 0;
  std::size_t unconfirmed = 0;
  for (tx_input& candidate : inputs) {
    if (!is_hex64(candidate.txid)) continue;
    // Past the limit, unconfirmed coins are passed over without ending the walk, so confirmed ones
    // further on can still be used.
    if (candidate.height == 0 && unconfirmed >= max_unconfirmed_inputs) continue;
    selection.push_back(std::move(candidate));
    const std::size_t size = sized_length(selection, outputs);
    if (size == 0) {
      // An input that makes serialisation fail is taken off again, so one unusable coin does not
      // block the payment.
      selection.pop_back();
      continue;
    }
    total += selection.back().satoshis;
    if (selection.back().height == 0) ++unconfirmed;
    // Stops once the total covers the amount and the fee with room for a change output: for an
    // amount of 1000 and a fee of 50, at 1050. When the candidates run out first, finish_build
    // still decides by the exact size.
    if (total >= amount + fee_for_size(static_cast<std::int64_t>(size + change_output_reserve), payment_fee_rate)) break;
  }
  inputs = std::move(selection);
  return finish_build(inputs, outputs, change, amount, total, payment_fee_rate, fee, error);
}

// On false, selection and total are as before the call, so the caller can simply go on to the next
// coin.
bool try_include_input(std::vector<tx_input>& selection, const std::vector<tx_output>& outputs, std::int64_t& total,
                       const tx_input& coin) {
  if (!is_hex64(coin.txid)) return false;
  selection.push_back(coin);
  if (sized_length(selection, outputs) == 0) {
    selection.pop_back();
    return false;
  }
  total += coin.satoshis;
  return true;
}

// The first forced_count inputs must all be included, in order and regardless of the unconfirmed
// limit; one that cannot be fails the build. The others are added only as needed. Inputs are
// copied here, so a return before the final assignment leaves the caller's list whole.
bool build_tx_for_outputs(std::vector<tx_input>& inputs, std::vector<tx_output>& outputs, const hash160_bytes& change,
                          const std::vector<tx_output>& wanted, std::int64_t& fee, std::string& error,
                          std::size_t forced_count, std::int64_t rate) {
  fee = 0;
  error.clear();
  outputs = wanted;
  if (outputs.empty()) {
    error = nothing_to_pay_text;
    return false;
  }
  std::int64_t sum = 0;
  for (const tx_output& out : outputs) {
    // Each bounded by the money supply, and so is their sum: the sum and its fee can never overflow.
    if (out.satoshis < 0 || out.satoshis > max_money_satoshis - sum || out.script.empty()) {
      error = invalid_output_text;
      return false;
    }
    sum += out.satoshis;
  }
  if (rate <= 0) rate = 1;

  std::vector<tx_input> selection;
  std::int64_t total = 0;
  const std::size_t forced = std::min(forced_count, inputs.size());
  for (std::size_t i = 0; i < forced; ++i) {
    if (!try_include_input(selection, outputs, total, inputs[i])) {
      error = forced_input_failed_text;
      return false;
    }
  }
  // Measured anew on each call, because every added input raises the fee along with the total.
  auto covered = [&] {
    const std::size_t size = sized_length(selection, outputs);
    return total >= sum + fee_for_size(static_cast<std::int64_t>(size + change_output_reserve), rate);
  };
  if (!covered()) {
    std::size_t unconfirmed = 0;
    // Forced inputs count towards the unconfirmed limit: with a limit of 5 and 3 unconfirmed ones
    // forced, 2 more may join.
    for (const tx_input& in : selection) unconfirmed += in.height == 0 ? 1 : 0;
    for (std::size_t i = forced; i < inputs.size(); ++i) {
      const bool pending = inputs[i].height == 0;
      if (pending && unconfirmed >= max_unconfirmed_inputs) continue;
      if (!try_include_input(selection, outputs, total, inputs[i])) continue;
      if (pending) ++unconfirmed;
      if (covered()) break;
    }
  }
  inputs = std::move(selection);
  return finish_build(inputs, outputs, change, sum, total, rate, fee, error);
}

}  // namespace wallet
