#pragma once
// The chain in memory: every transaction the network took, the outputs they made and spent, a mempool, blocks
// mined on request, and the per-address views the chain services answer from. One mutex (the caller's) guards it.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto.hpp"
#include "transaction.hpp"

namespace localnet {

struct ledger_config {
  std::int64_t fee_rate = 1;         // satoshis per 1000 bytes, rounded up
  std::size_t page_size = 100;       // coins per page of the paged unspent list
  std::size_t max_tx_size = 10'000'000;
};

struct output_entry {
  std::string txid;
  std::uint32_t vout = 0;
  std::uint64_t value = 0;
  bytes script;
  std::string address;   // empty unless the script pays to a public key hash
  std::string spent_by;  // txid of the spending transaction, empty while unspent
};

struct tx_entry {
  std::string txid;
  bytes raw;
  transaction tx;
  int height = 0;           // 0 while in the mempool
  std::int64_t time = 0;    // Unix seconds it arrived
  std::uint64_t order = 0;  // arrival order over the whole ledger
};

struct block_entry {
  int height = 0;
  std::string hash;
  std::int64_t time = 0;
  std::vector<std::string> txids;
};

struct ledger {
  ledger_config config;
  int tip = 1000;  // height of the last block; the chain "starts" with some history behind it
  std::vector<block_entry> blocks;
  std::map<std::string, tx_entry> txs;                                // by lower-case txid
  std::map<std::string, output_entry> outputs;                        // by "txid:vout"
  std::vector<std::string> mempool;                                   // arrival order
  std::map<std::string, std::vector<std::string>> address_txids;      // arrival order
  std::map<std::string, std::vector<std::string>> address_outputs;    // outpoint keys, arrival order
  std::set<std::string> conflicts;  // transactions refused because another spend came first
  std::vector<std::string> refusals;  // "txid: reason" of every submission refused, in order (for tests)
  std::uint64_t next_order = 1;
  std::uint64_t faucet_count = 0;
};

enum class verdict {
  accepted,
  known_in_mempool,
  known_confirmed,
  malformed,       // not a transaction at all
  invalid,         // breaks a consensus rule (no inputs, amounts, coinbase, ...)
  conflict,        // an input is already spent by a transaction in the mempool
  missing_inputs,  // an input does not exist or was spent by a mined transaction
  overspend,       // outputs exceed inputs
  low_fee,
  non_standard,    // refused by policy (dust, script forms the network does not relay)
  bad_signature,
};

struct submit_result {
  verdict kind = verdict::malformed;
  std::string txid;    // set whenever the bytes parsed
  int code = 0;        // the node's reject code (16 invalid, 64 non-standard, 66 fee, 257/258 known/conflict)
  std::string reason;  // the node's reject reason, e.g. "txn-mempool-conflict"
  std::vector<std::string> competing;  // for a conflict: the transactions that spend the same inputs
};

bool is_accepted(const submit_result& r);

std::int64_t fee_for_size(std::int64_t size, std::int64_t rate);

// Checks and, when it passes, adds a transaction to the mempool.
submit_result submit_transaction(ledger& l, const bytes& raw, std::int64_t now);

// Mines the whole mempool into one new block; returns the txids it holds (possibly none).
std::vector<std::string> mine_block(ledger& l, std::int64_t now);

// A confirmed coinbase-like transaction paying satoshis to address, in a block of its own. Empty on a bad address
// or amount (error says which).
std::string faucet(ledger& l, const std::string& address, std::uint64_t satoshis, std::int64_t now,
                   std::string& error);

// Unconfirmed one-satoshi payments to address from nowhere, as anyone may pay a phone's address: each is a
// coinbase-like transaction that stays in the mempool, so that it is listed first like any new payment. Their
// txids; fewer than count only on a bad address (error says why).
std::vector<std::string> junk_payments(ledger& l, const std::string& address, std::size_t count, std::int64_t now,
                                       std::string& error);

std::string outpoint_key(const std::string& txid, std::uint32_t vout);
const tx_entry* find_tx(const ledger& l, const std::string& txid);  // any case
int confirmations(const ledger& l, const tx_entry& t);

struct coin_view {
  std::string txid;
  std::uint32_t vout = 0;
  std::uint64_t value = 0;
  int height = 0;
  bool spent_in_mempool = false;
};
// Outputs of mined transactions to the address that no mined transaction spends (flagged when a mempool one does).
std::vector<coin_view> confirmed_unspent(const ledger& l, const std::string& address);
// Outputs of mempool transactions to the address that nothing spends yet (flagged when a mempool one does).
std::vector<coin_view> unconfirmed_unspent(const ledger& l, const std::string& address);
// Every unspent output of the address, mined or not, not spent by anything (the ordinals view).
std::vector<coin_view> spendable_outputs(const ledger& l, const std::string& address);

struct history_view {
  std::string txid;
  int height = 0;
};
std::vector<history_view> confirmed_history(const ledger& l, const std::string& address);
std::vector<history_view> unconfirmed_history(const ledger& l, const std::string& address);
// Transactions that paid the address, newest first (the service host's inbox query).
std::vector<std::string> txids_paying(const ledger& l, const std::string& address, std::size_t limit);

struct balance_view {
  std::int64_t confirmed = 0;
  std::int64_t unconfirmed = 0;  // the mempool's net effect; may be negative
};
balance_view address_balance(const ledger& l, const std::string& address);

// Saving and restoring: the transactions in arrival order with their heights, and the blocks.
nlohmann::json ledger_to_json(const ledger& l);
bool ledger_from_json(const nlohmann::json& j, ledger& l, std::string& error);

}  // namespace localnet
