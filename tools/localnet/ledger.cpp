/*
 * Simulates a chain in memory: transactions are checked, wait in a mempool, and are mined into
 * blocks on request, while outputs and addresses are indexed for coin, history and balance
 * queries. submit_transaction runs the checks and add_entry then updates the indexes; faucet and
 * junk payments create coins and enter through add_entry without those checks. Height 0 marks a
 * transaction as unmined throughout, and an output's spent_by names its spender, so whether a
 * spend is mined is looked up from the spender's height. Saving keeps raw transactions and block
 * headings, and loading replays them through add_entry to rebuild the indexes. There is no locking
 * here, so callers must serialize access.
 */
#include "ledger.hpp"

#include <algorithm>
#include <climits>
#include <tuple>

#include "signature_check.hpp"

namespace localnet {

namespace {

// The largest amount in satoshis, 21 million coins of 100 million each. It bounds single outputs
// as well as their sum.
constexpr std::uint64_t max_money = 21'000'000ULL * 100'000'000ULL;

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// An unknown txid gives false, the same as a mined one.
bool in_mempool(const ledger& l, const std::string& txid) {
  auto it = l.txs.find(txid);
  return it != l.txs.end() && it->second.height == 0;
}

std::string prev_txid(const tx_input& in) { return display_hex(in.prev_hash); }

// Adds a transaction that has been checked (or comes from the saved state or the faucet) to every index.
bool add_entry(ledger& l, const bytes& raw, const transaction& tx, int height, std::int64_t time, bool coinbase) {
  tx_entry e;
  e.txid = txid_of(raw);
  e.raw = raw;
  e.tx = tx;
  e.height = height;
  e.time = time;
  // The arrival number breaks ties between transactions of equal height, and its order puts
  // parents before the transactions that spend them.
  e.order = l.next_order++;
  std::vector<std::string> touched;
  // All inputs are looked up before the first is marked spent, so a refusal here leaves outputs
  // and address lists untouched. Coinbase inputs name no real output and skip this.
  if (!coinbase) {
    for (const auto& in : tx.inputs) {
      auto it = l.outputs.find(outpoint_key(prev_txid(in), in.prev_index));
      if (it == l.outputs.end() || !it->second.spent_by.empty()) return false;
    }
    for (const auto& in : tx.inputs) {
      auto& out = l.outputs[outpoint_key(prev_txid(in), in.prev_index)];
      out.spent_by = e.txid;
      if (!out.address.empty()) touched.push_back(out.address);
    }
  }
  // Only pay-to-public-key-hash outputs get an address. Others are stored in outputs alone and can
  // be spent or looked up by outpoint, but no address query finds them.
  for (std::uint32_t i = 0; i < tx.outputs.size(); ++i) {
    output_entry o;
    o.txid = e.txid;
    o.vout = i;
    o.value = tx.outputs[i].value;
    o.script = tx.outputs[i].script;
    hash160 h;
    if (p2pkh_hash(o.script, h)) o.address = address_of(h);
    std::string key = outpoint_key(e.txid, i);
    if (!o.address.empty()) {
      l.address_outputs[o.address].push_back(key);
      touched.push_back(o.address);
    }
    l.outputs[key] = std::move(o);
  }
  // An address the transaction both spends from and pays to lists it once.
  for (const auto& a : touched) {
    // Comparing with the last item is enough, because this txid is appended to the lists only
    // during this loop.
    auto& list = l.address_txids[a];
    if (list.empty() || list.back() != e.txid) list.push_back(e.txid);
  }
  // Must come before the next line, which moves e and its txid away.
  if (height == 0) l.mempool.push_back(e.txid);
  l.txs[e.txid] = std::move(e);
  return true;
}

// Hashes the previous block's hash text, the height and the txids, so the result depends on the
// whole chain before it. It is an identifier for this simulation, not the hash of a real block
// header.
std::string block_hash(const ledger& l, int height, const std::vector<std::string>& txids) {
  bytes data;
  if (!l.blocks.empty()) data.insert(data.end(), l.blocks.back().hash.begin(), l.blocks.back().hash.end());
  write_u32(data, static_cast<std::uint32_t>(height));
  for (const auto& t : txids) data.insert(data.end(), t.begin(), t.end());
  return display_hex(sha256d(data.data(), data.size()));
}

void add_block(ledger& l, const std::vector<std::string>& txids, std::int64_t now) {
  block_entry b;
  b.height = ++l.tip;
  // Computed before the new block is appended, since block_hash takes the last element of blocks
  // as the predecessor.
  b.hash = block_hash(l, b.height, txids);
  b.time = now;
  b.txids = txids;
  // The txids must already be in txs: operator[] would otherwise create empty entries. Setting the
  // height is what confirms a transaction; removing it from the mempool is left to the caller.
  for (const auto& t : txids) l.txs[t].height = b.height;
  l.blocks.push_back(std::move(b));
}

// Takes the result so far and fills in the refusal, so a txid or competing list already set is
// kept.
submit_result refuse(submit_result r, verdict kind, int code, std::string reason) {
  r.kind = kind;
  r.code = code;
  r.reason = std::move(reason);
  return r;
}

std::string script_failure(const std::string& why) { return "mandatory-script-verify-flag-failed (" + why + ")"; }

// The signature check of one pay-to-public-key-hash input; empty when it verifies.
std::string check_input(const transaction& tx, std::size_t index, const output_entry& prev) {
  hash160 want;
  // A marker, not an error text: check_and_submit compares for this exact word and reports a
  // non-standard input instead of a bad signature.
  if (!p2pkh_hash(prev.script, want)) return "unsupported";
  std::vector<bytes> pushes;
  if (!split_pushes(tx.inputs[index].script, pushes)) return script_failure("Only push operators allowed in signatures");
  // The input script must push exactly two items, the signature and then the public key.
  if (pushes.size() != 2 || pushes[0].empty())
    return script_failure("Script evaluated without error but finished with a false/empty top stack element");
  bytes sig = pushes[0];
  const bytes& pubkey = pushes[1];
  if (hash160_of(pubkey.data(), pubkey.size()) != want) return script_failure("Script failed an OP_EQUALVERIFY operation");
  // The last byte of the signature push is the hash type. It is taken off the copy because
  // check_der_signature gets the signature without it, while the digest needs the type.
  std::uint32_t hash_type = sig.back();
  sig.pop_back();
  if ((hash_type & sighash_forkid) == 0) return script_failure("Signature must use SIGHASH_FORKID");
  // Removes the two flag bits and leaves the base type: 0x41 and 0xC1 both become 1, which is
  // "all". Anything outside all, none and single is refused.
  std::uint32_t base = hash_type & ~(sighash_forkid | sighash_anyonecanpay);
  if (base < sighash_all || base > sighash_single) return script_failure("Signature hash type missing or not understood");
  // The digest includes the spent output's script and value, so a signature made for a different
  // amount does not verify.
  hash256 digest = sighash_forkid_digest(tx, index, prev.script, prev.value, hash_type);
  std::string why = check_der_signature(sig, pubkey, digest);
  return why.empty() ? std::string() : script_failure(why);
}

}  // namespace

// A transaction the ledger already has counts as accepted, so sending it again is not recorded as
// a refusal.
bool is_accepted(const submit_result& r) {
  return r.kind == verdict::accepted || r.kind == verdict::known_in_mempool || r.kind == verdict::known_confirmed;
}

// Rate is per 1000 bytes and the result is rounded up: 1500 bytes at rate 1 give 2499 / 1000 = 2,
// and 226 bytes at rate 50 give 12299 / 1000 = 12.
std::int64_t fee_for_size(std::int64_t size, std::int64_t rate) {
  if (size < 1) return 1;
  return (size * rate + 999) / 1000;
}

std::string outpoint_key(const std::string& txid, std::uint32_t vout) { return lower(txid) + ":" + std::to_string(vout); }

// The order of the checks decides which reason is reported when several apply. Until add_entry
// runs at the end, the only change to the ledger is a txid added to conflicts.
static submit_result check_and_submit(ledger& l, const bytes& raw, std::int64_t now) {
  submit_result r;
  transaction tx;
  if (raw.empty() || raw.size() > l.config.max_tx_size || !parse_transaction(raw, tx))
    return refuse(r, verdict::malformed, -22, "TX decode failed");
  // Set before the other checks so that their refusals carry the txid; one that fails to decode
  // has none.
  r.txid = txid_of(raw);
  // Must come before the input checks: the inputs of a known transaction are spent by that
  // transaction itself, so it would be reported as conflicting with itself or as missing inputs.
  if (auto it = l.txs.find(r.txid); it != l.txs.end()) {
    if (it->second.height == 0) return refuse(r, verdict::known_in_mempool, 257, "txn-already-in-mempool");
    return refuse(r, verdict::known_confirmed, 257, "txn-already-known");
  }
  if (is_coinbase(tx)) return refuse(r, verdict::invalid, 16, "coinbase");
  if (tx.inputs.empty()) return refuse(r, verdict::invalid, 16, "bad-txns-vin-empty");
  if (tx.outputs.empty()) return refuse(r, verdict::invalid, 16, "bad-txns-vout-empty");
  std::uint64_t total_out = 0;
  for (const auto& o : tx.outputs) {
    if (o.value > max_money) return refuse(r, verdict::invalid, 16, "bad-txns-vout-toolarge");
    // Both terms are at most max_money here, so the sum cannot wrap before the next line tests it.
    total_out += o.value;
    if (total_out > max_money) return refuse(r, verdict::invalid, 16, "bad-txns-txouttotal-toolarge");
  }
  std::set<std::string> seen;
  for (const auto& in : tx.inputs) {
    if (in.prev_index == 0xffffffff && std::all_of(in.prev_hash.begin(), in.prev_hash.end(), [](auto b) { return b == 0; }))
      return refuse(r, verdict::invalid, 16, "bad-txns-prevout-null");
    // Without this an output named twice would count twice in total_in, and add_entry would not
    // notice because it looks at all inputs before marking any.
    if (!seen.insert(outpoint_key(prev_txid(in), in.prev_index)).second)
      return refuse(r, verdict::invalid, 16, "bad-txns-inputs-duplicate");
  }

  // A spend that races an earlier one in the mempool is a conflict; one whose coin is gone or never existed is
  // missing inputs, as a node cannot tell those two apart.
  for (const auto& in : tx.inputs) {
    // All inputs are visited before refusing, so competing names each rival once, even one that
    // spends several of the same coins.
    auto it = l.outputs.find(outpoint_key(prev_txid(in), in.prev_index));
    if (it != l.outputs.end() && !it->second.spent_by.empty() && in_mempool(l, it->second.spent_by) &&
        std::find(r.competing.begin(), r.competing.end(), it->second.spent_by) == r.competing.end())
      r.competing.push_back(it->second.spent_by);
  }
  // A conflict takes precedence: with one contested input and one unknown input, the answer is
  // conflict and not missing inputs.
  if (!r.competing.empty()) {
    l.conflicts.insert(r.txid);
    return refuse(r, verdict::conflict, 258, "txn-mempool-conflict");
  }
  std::uint64_t total_in = 0;
  // These point into l.outputs, so outputs must not change until the signature checks below are
  // done.
  std::vector<const output_entry*> prevs;
  for (const auto& in : tx.inputs) {
    auto it = l.outputs.find(outpoint_key(prev_txid(in), in.prev_index));
    if (it == l.outputs.end() || !it->second.spent_by.empty())
      return refuse(r, verdict::missing_inputs, 0, "Missing inputs");
    prevs.push_back(&it->second);
    total_in += it->second.value;
  }
  // Also protects the fee: the amounts are unsigned, and the subtraction below would wrap if
  // outputs exceeded inputs.
  if (total_out > total_in) return refuse(r, verdict::overspend, 16, "bad-txns-in-belowout");
  // A zero amount is allowed only on a data output.
  for (const auto& o : tx.outputs)
    if (o.value == 0 && !is_data_script(o.script)) return refuse(r, verdict::non_standard, 64, "dust");
  std::int64_t fee = static_cast<std::int64_t>(total_in - total_out);
  if (fee < fee_for_size(static_cast<std::int64_t>(raw.size()), l.config.fee_rate))
    return refuse(r, verdict::low_fee, 66, "mempool min fee not met");
  // Signatures come last, so a transaction that pays too little is refused for its fee even when
  // its signature is bad too.
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    std::string why = check_input(tx, i, *prevs[i]);
    if (why == "unsupported") return refuse(r, verdict::non_standard, 64, "non-standard input script");
    if (!why.empty()) return refuse(r, verdict::bad_signature, 16, why);
  }

  // The return value can be ignored: the inputs were just found to exist, to be unspent and to
  // differ from each other, which is all that add_entry can fail on.
  add_entry(l, raw, tx, 0, now, false);
  r.kind = verdict::accepted;
  return r;
}

// Takes the whole mempool in arrival order. An empty mempool still yields a block, and the tip
// rises by one.
std::vector<std::string> mine_block(ledger& l, std::int64_t now) {
  std::vector<std::string> txids = l.mempool;
  add_block(l, txids, now);
  l.mempool.clear();
  return txids;
}

namespace {

// A coinbase-like transaction paying satoshis to address, added to the mempool; empty on a bad address or amount.
std::string coin_from_nowhere(ledger& l, const std::string& address, std::uint64_t satoshis, std::int64_t now,
                              std::string& error) {
  hash160 h;
  if (!address_to_hash160(address, h)) {
    error = "invalid address";
    return {};
  }
  if (satoshis == 0 || satoshis > max_money) {
    error = "invalid amount";
    return {};
  }
  transaction tx;
  tx_input in;
  in.prev_index = 0xffffffff;
  bytes height_bytes, count_bytes;
  write_u32(height_bytes, static_cast<std::uint32_t>(l.tip + 1));
  // The counter keeps payments apart: two of the same amount to the same address at the same
  // height would otherwise serialize to the same bytes and share one txid. It is saved with the
  // state, so it goes on counting after a reload.
  write_u64(count_bytes, ++l.faucet_count);
  write_push(in.script, height_bytes);
  write_push(in.script, count_bytes);
  tx.inputs.push_back(in);
  tx.outputs.push_back({satoshis, p2pkh_script(h)});
  bytes raw = serialize_transaction(tx);
  // Passing true for coinbase skips the input lookup, as the coin comes from no earlier output.
  add_entry(l, raw, tx, 0, now, true);
  return txid_of(raw);
}

}  // namespace

std::string faucet(ledger& l, const std::string& address, std::uint64_t satoshis, std::int64_t now,
                   std::string& error) {
  // On success the new txid is the last item of the mempool, and the pop_back below relies on that
  // to remove exactly this one.
  std::string txid = coin_from_nowhere(l, address, satoshis, now, error);
  if (txid.empty()) return txid;
  // The faucet's block holds only its own transaction; the mempool waits for the next mine.
  l.mempool.pop_back();
  add_block(l, {txid}, now);
  return txid;
}

// Each payment is 1 satoshi and stays unmined until mine_block. A bad address stops at the first
// round with the error set and an empty list; a count of 0 gives an empty list without an error.
std::vector<std::string> junk_payments(ledger& l, const std::string& address, std::size_t count, std::int64_t now,
                                       std::string& error) {
  std::vector<std::string> txids;
  for (std::size_t i = 0; i < count; ++i) {
    std::string txid = coin_from_nowhere(l, address, 1, now, error);
    if (txid.empty()) break;
    txids.push_back(std::move(txid));
  }
  return txids;
}

const tx_entry* find_tx(const ledger& l, const std::string& txid) {
  auto it = l.txs.find(lower(txid));
  return it == l.txs.end() ? nullptr : &it->second;
}

// The block that holds the transaction counts as the first: at tip 10, height 10 gives 1 and
// height 8 gives 3.
int confirmations(const ledger& l, const tx_entry& t) { return t.height == 0 ? 0 : l.tip - t.height + 1; }

namespace {

// Collects the outputs of one address that keep accepts, sorted by height, arrival and output
// index. The address must match exactly, including case, and an unknown one gives an empty list.
template <typename Keep>
std::vector<coin_view> coins_where(const ledger& l, const std::string& address, Keep keep) {
  std::vector<std::pair<std::tuple<int, std::uint64_t, std::uint32_t>, coin_view>> found;
  auto it = l.address_outputs.find(address);
  if (it == l.address_outputs.end()) return {};
  for (const auto& key : it->second) {
    const output_entry& o = l.outputs.at(key);
    const tx_entry& t = l.txs.at(o.txid);
    // A spend has two stages: mined, when the spender has a height, or pool, while it still waits.
    // An unspent output has both flags false.
    bool spent_mined = !o.spent_by.empty() && !in_mempool(l, o.spent_by);
    bool spent_pool = !o.spent_by.empty() && in_mempool(l, o.spent_by);
    if (!keep(t, spent_mined, spent_pool)) continue;
    coin_view c{o.txid, o.vout, o.value, t.height, spent_pool};
    // INT_MAX puts unmined coins after all mined ones, although their stored height is 0.
    found.push_back({{t.height == 0 ? INT_MAX : t.height, t.order, o.vout}, c});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<coin_view> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// Lists transactions that pay the address or spend from it, oldest first. Unmined ones all have
// height 0, so among them arrival alone decides.
std::vector<history_view> history_where(const ledger& l, const std::string& address, bool mined) {
  std::vector<std::pair<std::pair<int, std::uint64_t>, history_view>> found;
  auto it = l.address_txids.find(address);
  if (it == l.address_txids.end()) return {};
  for (const auto& txid : it->second) {
    const tx_entry& t = l.txs.at(txid);
    if ((t.height > 0) != mined) continue;
    found.push_back({{t.height, t.order}, {t.txid, t.height}});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<history_view> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

}  // namespace

// A coin stays listed while its spender is only in the mempool, with the view's last field set,
// and disappears when that spender is mined.
std::vector<coin_view> confirmed_unspent(const ledger& l, const std::string& address) {
  return coins_where(l, address, [](const tx_entry& t, bool spent_mined, bool) { return t.height > 0 && !spent_mined; });
}

std::vector<coin_view> unconfirmed_unspent(const ledger& l, const std::string& address) {
  return coins_where(l, address, [](const tx_entry& t, bool spent_mined, bool) { return t.height == 0 && !spent_mined; });
}

// Leaves out a coin as soon as something in the mempool spends it, and includes unmined coins,
// since their height is not tested.
std::vector<coin_view> spendable_outputs(const ledger& l, const std::string& address) {
  return coins_where(l, address, [](const tx_entry&, bool spent_mined, bool spent_pool) { return !spent_mined && !spent_pool; });
}

std::vector<history_view> confirmed_history(const ledger& l, const std::string& address) {
  return history_where(l, address, true);
}

std::vector<history_view> unconfirmed_history(const ledger& l, const std::string& address) {
  return history_where(l, address, false);
}

// Newest first, with unmined transactions ahead of mined ones, cut to limit after sorting.
std::vector<std::string> txids_paying(const ledger& l, const std::string& address, std::size_t limit) {
  std::vector<std::pair<std::pair<int, std::uint64_t>, std::string>> found;
  auto it = l.address_txids.find(address);
  if (it == l.address_txids.end()) return {};
  for (const auto& txid : it->second) {
    const tx_entry& t = l.txs.at(txid);
    bool pays = false;
    // The address list also holds transactions that only spend from the address, so the outputs
    // have to be tested.
    for (std::uint32_t i = 0; i < t.tx.outputs.size() && !pays; ++i) pays = l.outputs.at(outpoint_key(txid, i)).address == address;
    if (pays) found.push_back({{t.height == 0 ? INT_MAX : t.height, t.order}, txid});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < found.size() && i < limit; ++i) out.push_back(found[i].second);
  return out;
}

// Unconfirmed is the change the mempool would make and can be negative. If a mined coin of 1000 is
// spent in the mempool with 300 returned to the same address, confirmed stays 1000 and unconfirmed
// is 300 - 1000 = -700. A coin both made and spent in the mempool adds nothing.
balance_view address_balance(const ledger& l, const std::string& address) {
  balance_view b;
  auto it = l.address_outputs.find(address);
  if (it == l.address_outputs.end()) return b;
  for (const auto& key : it->second) {
    const output_entry& o = l.outputs.at(key);
    const tx_entry& t = l.txs.at(o.txid);
    auto v = static_cast<std::int64_t>(o.value);
    bool spent_pool = !o.spent_by.empty() && in_mempool(l, o.spent_by);
    bool spent_mined = !o.spent_by.empty() && !spent_pool;
    if (t.height > 0 && !spent_mined) b.confirmed += v;
    if (t.height == 0) b.unconfirmed += v;
    if (spent_pool) b.unconfirmed -= v;
  }
  return b;
}

// Transactions are written in arrival order because loading needs a parent in place before its
// spender. Spent marks, address lists, the mempool and block contents are left out, as loading
// derives them again; the refusals list is not kept.
nlohmann::json ledger_to_json(const ledger& l) {
  std::vector<const tx_entry*> ordered;
  for (const auto& [id, t] : l.txs) ordered.push_back(&t);
  std::sort(ordered.begin(), ordered.end(), [](auto a, auto b) { return a->order < b->order; });
  nlohmann::json txs = nlohmann::json::array();
  for (auto t : ordered) txs.push_back({{"raw", to_hex(t->raw)}, {"height", t->height}, {"time", t->time}});
  nlohmann::json blocks = nlohmann::json::array();
  for (const auto& b : l.blocks) blocks.push_back({{"height", b.height}, {"hash", b.hash}, {"time", b.time}});
  return {{"version", 1},
          {"tip", l.tip},
          {"faucet_count", l.faucet_count},
          {"blocks", blocks},
          {"txs", txs},
          {"conflicts", l.conflicts}};
}

bool ledger_from_json(const nlohmann::json& j, ledger& l, std::string& error) {
  // Everything is built here and moved into l at the end, so a failed load leaves the ledger as it
  // was. The configuration is not part of the saved state and is carried over.
  ledger fresh;
  fresh.config = l.config;
  try {
    if (j.at("version").get<int>() != 1) {
      error = "unknown state version";
      return false;
    }
    fresh.tip = j.at("tip").get<int>();
    fresh.faucet_count = j.at("faucet_count").get<std::uint64_t>();
    for (const auto& t : j.at("txs")) {
      bytes raw;
      transaction tx;
      if (!from_hex(t.at("raw").get<std::string>(), raw) || !parse_transaction(raw, tx)) {
        error = "a saved transaction does not parse";
        return false;
      }
      int height = t.at("height").get<int>();
      // Replaying gives each transaction a new arrival number from its place in the array, and
      // puts those with height 0 back into the mempool. Signatures and fees are not checked again.
      if (height < 0 || height > fresh.tip || !add_entry(fresh, raw, tx, height, t.at("time").get<std::int64_t>(), is_coinbase(tx))) {
        error = "a saved transaction spends what is not there";
        return false;
      }
    }
    for (const auto& b : j.at("blocks")) {
      block_entry e;
      e.height = b.at("height").get<int>();
      e.hash = b.at("hash").get<std::string>();
      e.time = b.at("time").get<std::int64_t>();
      fresh.blocks.push_back(std::move(e));
    }
    // Proves that each mined transaction has its block, because the loop below uses the result of
    // find_if without testing it.
    for (const auto& [id, t] : fresh.txs) {
      if (t.height == 0) continue;
      auto b = std::find_if(fresh.blocks.begin(), fresh.blocks.end(), [&](const auto& e) { return e.height == t.height; });
      if (b == fresh.blocks.end()) {
        error = "a saved transaction names a block that is not there";
        return false;
      }
    }
    // Block contents follow arrival order, as when they were mined.
    std::vector<const tx_entry*> ordered;
    for (const auto& [id, t] : fresh.txs) ordered.push_back(&t);
    std::sort(ordered.begin(), ordered.end(), [](auto a, auto b) { return a->order < b->order; });
    for (auto t : ordered)
      if (t->height > 0)
        std::find_if(fresh.blocks.begin(), fresh.blocks.end(), [&](const auto& e) { return e.height == t->height; })
            ->txids.push_back(t->txid);
    for (const auto& c : j.at("conflicts")) fresh.conflicts.insert(c.get<std::string>());
  } catch (const nlohmann::json::exception& e) {
    error = std::string("the saved state is not readable: ") + e.what();
    return false;
  }
  l = std::move(fresh);
  return true;
}

// Notes each refusal as "txid: reason", conflicts included. Input that does not decode has no
// txid, so its note starts with the colon.
submit_result submit_transaction(ledger& l, const bytes& raw, std::int64_t now) {
  submit_result r = check_and_submit(l, raw, now);
  if (!is_accepted(r)) l.refusals.push_back(r.txid + ": " + r.reason);
  return r;
}

}  // namespace localnet
