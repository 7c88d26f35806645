#include "wallet/broadcast_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/json_checks.hpp"
#include "platform/json_access.hpp"
#include "wallet/chain_http.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet/wallet_state.hpp"
#include "wallet/woc_client.hpp"

namespace wallet {
namespace {

using nlohmann::json;

constexpr std::int64_t max_index = std::numeric_limits<std::int32_t>::max();
constexpr double satoshis_per_coin = 100'000'000.0;

bool listed_change_coin(const std::string& txid, std::int32_t vout) {
  return std::any_of(change_coins.begin(), change_coins.end(),
                     [&](const change_coin& coin) { return same_outpoint(coin.txid, coin.vout, txid, vout); });
}

// The hash of a P2PKH output script: 76 a9 14 <20 bytes> 88 ac.
bool p2pkh_hash(const bytes& script, hash160_bytes& hash) {
  if (script.size() != 25 || script[0] != 0x76 || script[1] != 0xa9 || script[2] != 0x14 || script[23] != 0x88 ||
      script[24] != 0xac) {
    return false;
  }
  std::copy(script.begin() + 3, script.begin() + 23, hash.begin());
  return true;
}

// The amount of one output of a transaction document in satoshis: "satoshis", else "value" (above 1000 taken as
// satoshis, else as coins), rounded half away from zero. nullopt when absent, not a number, or outside
// 1..max_money_satoshis.
std::optional<std::int64_t> output_amount(const json& output) {
  double amount = 0;
  if (const json* sats = platform::member(output, "satoshis"); sats != nullptr && sats->is_number()) {
    amount = sats->get<double>();
  } else if (const json* value = platform::member(output, "value"); value != nullptr && value->is_number()) {
    amount = value->get<double>();
    if (!(amount > 1000)) amount *= satoshis_per_coin;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(amount)) return std::nullopt;
  const double rounded = std::round(amount);
  if (rounded < 1 || rounded > static_cast<double>(max_money_satoshis)) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

bool hash160_is_ours(const hash160_bytes& hash, const std::vector<tx_input>& inputs,
                     const std::optional<hash160_bytes>& further) {
  if (further && *further == hash) return true;
  for (const tx_input& input : inputs) {
    if (input.hash160 == hash) return true;
  }
  hash160_bytes decoded{};
  if (decode_address(main_address, decoded) && decoded == hash) return true;
  if (!wallet_is_hd) return false;
  const std::uint32_t last = std::min(recv_counts[receive_account], max_receive_index);
  std::string address;
  for (std::uint32_t index = 0; index <= last; ++index) {
    if (own_address_at(receive_account, index, address, decoded) && decoded == hash) return true;
  }
  return decode_address(identity_address, decoded) && decoded == hash;
}

void record_broadcast_tx(const std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs,
                         const std::string& txid, const std::optional<hash160_bytes>& change_hash) {
  // A call records a broadcast per voice chunk and its change list grows until a block comes: while the list is
  // as this process last wrote it, neither it nor the file is read or walked again, and the new change goes to the
  // end of the file, unless another program wrote the file since (the append finds that out).
  const bool settled = change_coins_settled();
  if (!settled) load_change_coins();
  if (is_hex64(txid)) {
    last_broadcast_txid = txid;
    last_broadcast_at = coin_clock_ns();
  }
  // Every earlier mark was followed by a prune of its own: only this transaction's inputs need to leave the
  // lists, found by comparison rather than by a spent test of every listed coin.
  std::vector<std::pair<std::string, std::int32_t>> spent;
  for (const tx_input& input : inputs) {
    mark_outpoint_spent(input.txid, input.vout);
    spent.emplace_back(input.txid, input.vout);
  }
  drop_spent_outpoints_from_cache(spent);
  // One walk drops the inputs and notes which outputs of this transaction are listed already (recorded before).
  std::vector<std::int32_t> listed_outputs;
  const std::size_t before = change_coins.size();
  change_coins.erase(std::remove_if(change_coins.begin(), change_coins.end(),
                                    [&](const change_coin& coin) {
                                      if (same_outpoint(coin.txid, 0, txid, 0)) listed_outputs.push_back(coin.vout);
                                      return std::any_of(spent.begin(), spent.end(), [&](const auto& s) {
                                        return same_outpoint(coin.txid, coin.vout, s.first, s.second);
                                      });
                                    }),
                     change_coins.end());
  const std::size_t dropped = before - change_coins.size();
  const std::size_t first_new = change_coins.size();

  for (std::size_t j = 0; j < outputs.size() && j <= static_cast<std::size_t>(max_index); ++j) {
    const tx_output& output = outputs[j];
    const auto vout = static_cast<std::int32_t>(j);
    hash160_bytes hash{};
    if (output.satoshis <= 0 || !p2pkh_hash(output.script, hash) || !hash160_is_ours(hash, inputs, change_hash)) {
      continue;
    }
    if (std::find(listed_outputs.begin(), listed_outputs.end(), vout) != listed_outputs.end()) continue;
    change_coin coin;
    const auto spender = std::find_if(inputs.begin(), inputs.end(),
                                      [&](const tx_input& input) { return input.hash160 == hash && !input.priv.empty(); });
    if (spender != inputs.end()) {
      coin.priv = spender->priv;
      coin.pub = spender->pub;
    } else {
      hash160_bytes found{};
      if (!find_key_for_address(address_from_hash160(hash), coin.priv, coin.pub, found)) continue;
    }
    coin.txid = txid;
    coin.vout = vout;
    coin.satoshis = output.satoshis;
    coin.height = 0;
    coin.hash160 = hash;
    const utxo cached{coin.txid, coin.vout, coin.satoshis, 0};
    change_coins.push_back(std::move(coin));
    add_coin_to_address_cache(address_for_hash160(hash), cached);
    listed_outputs.push_back(vout);
  }
  if (settled && append_change_coins(dropped, first_new)) return;
  // The file may hold what another program added since this process last wrote it: merged before it is rewritten.
  if (settled) load_change_coins();
  save_change_coins();
}

bool document_outputs(const json& document, std::vector<document_output>& out) {
  out.clear();
  if (!document.is_object()) return false;
  const json* outputs = platform::member(document, "vout");
  if (outputs == nullptr || !outputs->is_array()) return false;
  std::int64_t position = -1;
  for (const json& output : *outputs) {
    ++position;
    if (position > max_index) break;
    if (!output.is_object()) continue;
    document_output read;
    read.index = static_cast<std::int32_t>(position);
    if (const json* n = platform::member(output, "n"); n != nullptr && n->is_number_integer()) {
      const auto number = json_integer_in(*n, 0, max_index);
      if (!number) continue;  // no output has such an index
      read.index = static_cast<std::int32_t>(*number);
    }
    const auto amount = output_amount(output);
    if (!amount || !platform::json_contains_scriptPubKey(output)) continue;
    read.satoshis = *amount;
    const json& script = output.at("scriptPubKey");
    if (!script.is_object()) continue;
    if (const json* list = platform::member(script, "addresses"); list != nullptr && list->is_array()) {
      for (const json& address : *list) {
        if (address.is_string()) read.addresses.push_back(address.get<std::string>());
      }
    }
    if (const json* address = platform::member(script, "address"); address != nullptr && address->is_string()) {
      read.addresses.push_back(address->get<std::string>());
    }
    out.push_back(std::move(read));
  }
  return true;
}

bool import_own_outputs_of_tx(const std::string& txid) {
  if (!is_hex64(txid)) return false;
  std::string body;
  std::string error;
  const std::string base = woc_api_base() + "/tx/" + txid;
  if (!chain_get(base, body, error, import_tx_timeout) && !chain_get(base + "/decoded", body, error, import_tx_timeout)) {
    return false;
  }
  const auto document = platform::parse_json(body);
  std::vector<document_output> outputs;
  if (!document || !document_outputs(*document, outputs)) return false;

  bool added = false;
  for (const document_output& output : outputs) {
    for (const std::string& address : output.addresses) {
      change_coin coin;
      if (!find_key_for_address(address, coin.priv, coin.pub, coin.hash160)) continue;
      if (outpoint_is_spent(txid, output.index) || listed_change_coin(txid, output.index)) continue;
      coin.txid = txid;
      coin.vout = output.index;
      coin.satoshis = output.satoshis;
      coin.height = 0;
      change_coins.push_back(std::move(coin));
      added = true;
    }
  }
  return added;
}

bool choose_change_address(hash160_bytes& hash_out, std::string& error) {
  hash160_bytes main_hash{};
  if (!decode_address(main_address, main_hash)) {
    error = change_address_undecodable_text;
    return false;
  }
  if (!is_house_oracle_address(main_address)) {
    hash_out = main_hash;
    return true;
  }
  if (wallet_is_hd) {
    const std::uint32_t last = std::min(recv_counts[receive_account], max_receive_index);
    for (std::uint32_t index = 0; index <= last; ++index) {
      const std::string address = own_address_at(receive_account, index);
      if (address.empty()) continue;
      const bool oracle = std::any_of(house_oracle_table().begin(), house_oracle_table().end(),
                                      [&](const auto& row) { return address == row[0] || address == row[2]; });
      hash160_bytes hash{};
      if (!oracle && decode_address(address, hash)) {
        hash_out = hash;
        return true;
      }
    }
  }
  error = change_on_house_oracle_text;
  return false;
}

}  // namespace wallet
