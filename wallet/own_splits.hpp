#pragma once
// The txids of the wallet's own coin splits, kept across a restart. A fast payment may spend an unconfirmed coin
// only when it is an output of one of these splits; the chain lists such outputs like any other unconfirmed coin,
// so a phone that forgot its splits could pay with none of them until a block confirmed them, and a call needs
// a few coins a second. Kept per wallet beside the other coin-state files:
//   ord_snap/<tag>_splits.json   {"txids": [txid, ...]}   compact, oldest first, the newest own_splits_kept only
// A split is of use here only until a block confirms it, so a short list is enough. Loads merge into memory.
// Everything here is guarded by wallet_mutex: callers hold it.
#include <cstddef>
#include <string>

namespace wallet {

inline constexpr const char* splits_file_suffix = "_splits.json";
inline constexpr std::size_t own_splits_kept = 64;

std::string own_splits_path();
// Adds the file's txids (64 hex digits only) to own_split_txids, in both byte orders.
void load_own_splits();
// Adds a split's txid to own_split_txids in both byte orders and writes the file with it as the newest entry.
void remember_own_split(const std::string& txid);
// Forgets the order of the splits this process knows (with the wallet state; the file stays).
void clear_own_split_order();

}  // namespace wallet
