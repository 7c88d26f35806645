/*
 * Builds the JSON view of one ledger transaction from its parsed fields, stored raw bytes and id,
 * adding block details when a block of its height is found.
 */
#include "tx_document.hpp"

namespace localnet {

// 150,000,000 satoshis give 1.5. The result is a rounded double, so exact sums belong in satoshis.
double coins_of(std::uint64_t satoshis) { return static_cast<double>(satoshis) / 100'000'000.0; }

nlohmann::json tx_document(const ledger& l, const tx_entry& t, std::size_t truncate_over) {
  using nlohmann::json;
  json vin = json::array();
  // A coinbase input spends no earlier output, so it shows its script as plain hex in place of a
  // txid, index and decoded script.
  if (is_coinbase(t.tx)) {
    vin.push_back({{"coinbase", to_hex(t.tx.inputs[0].script)}, {"sequence", t.tx.inputs[0].sequence}});
  } else {
    for (const auto& in : t.tx.inputs)
      vin.push_back({{"txid", display_hex(in.prev_hash)},
                     {"vout", in.prev_index},
                     {"scriptSig", {{"asm", script_asm(in.script)}, {"hex", to_hex(in.script)}}},
                     {"sequence", in.sequence}});
  }
  json vout = json::array();
  for (std::uint32_t n = 0; n < t.tx.outputs.size(); ++n) {
    const auto& o = t.tx.outputs[n];
    // Only the asm and hex texts use the shortened copy. The type and address below are judged on
    // the full script, so cutting does not change them, though the asm may end in "[error]".
    bool truncated = o.script.size() > truncate_over;
    bytes shown = truncated ? bytes(o.script.begin(), o.script.begin() + static_cast<std::ptrdiff_t>(truncate_over)) : o.script;
    json spk = {{"asm", script_asm(shown)}, {"hex", to_hex(shown)}, {"isTruncated", truncated}, {"opReturn", nullptr}};
    hash160 h;
    if (p2pkh_hash(o.script, h)) {
      spk["type"] = "pubkeyhash";
      spk["reqSigs"] = 1;
      spk["addresses"] = json::array({address_of(h)});
    } else if (is_data_script(o.script)) {
      spk["type"] = "nulldata";
    } else {
      spk["type"] = "nonstandard";
    }
    vout.push_back({{"value", coins_of(o.value)}, {"n", n}, {"scriptPubKey", spk}});
  }
  json doc = {{"txid", t.txid},
              {"hash", t.txid},
              {"version", t.tx.version},
              {"size", t.raw.size()},
              {"locktime", t.tx.locktime},
              {"vin", vin},
              {"vout", vout},
              {"confirmations", confirmations(l, t)},
              {"time", t.time}};
  // Without a positive height no block fields are added. They also stay absent when no block in
  // the ledger has that height, so readers must allow for their absence.
  if (t.height > 0) {
    for (const auto& b : l.blocks) {
      if (b.height != t.height) continue;
      doc["blockhash"] = b.hash;
      doc["blockheight"] = b.height;
      doc["blocktime"] = b.time;
    }
  }
  return doc;
}

}  // namespace localnet
