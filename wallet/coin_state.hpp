#pragma once
// The engine's own record of what it spent and what its broadcasts created, which the chain services learn of only
// later: the spent registry, the change coins of recent broadcasts and the last broadcast. Both persistent parts live
// per wallet in the data folder:
//   ord_snap/<tag>_spent.json    {"outpoints": [outpoint key, ...]}                       compact, any order
//   ord_snap/<tag>_change.json   {"coins": [{"addr", "sats", "txid", "vout"}, ...]}       compact, list order
// Each file is replaced whole through a temporary file, with two exceptions, so that the cost of a payment does not
// grow with the files: a mark adds its keys to the end of a spent file that is still exactly what this process last
// wrote, and a save adds new change coins to the end of a change file that this process wrote and that lists every
// other coin of memory in order. Such a change file may still list coins spent since (a load leaves them out);
// it is written whole once they make up a third of it. The spent file's append is synced before the payment goes
// on, as it keeps coins from being spent twice after a crash; the change file's is not (see save_change_coins).
// Loads merge into memory and never remove anything; the spent file is read again only when it changed since this
// process last read or wrote it. A file that does not parse counts as empty and is moved aside to "<name>.bad"
// before it is next written, so nothing that could be recovered from it is overwritten.
//
// Every outpoint is handled under two keys, that of its txid as given and that of the byte-reversed txid (when the
// txid has 64 characters): marks store both, tests accept either, un-marks remove both.
//
// Everything here is guarded by wallet_mutex: callers hold it, nothing here takes it. No operation reports an
// error; the files are a cache of what the chain will tell anyway.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/secret.hpp"
#include "wallet/address.hpp"
#include "wallet/utxo.hpp"

namespace wallet {

// A coin an own broadcast created (or an import found), kept until fresh coin lists account for it. The key pair
// belongs to hash160: the coin is spent by signing with priv against the P2PKH script of hash160.
struct change_coin {
  std::string txid;  // 64 hex digits as the broadcaster or the chain service gave it
  std::int32_t vout = 0;
  std::int64_t satoshis = 0;  // above 0
  std::int32_t height = 0;    // always 0: unconfirmed
  platform::secret_string priv;
  std::string pub;
  hash160_bytes hash160{};
};

// A set of outpoint keys that is asked with a key built in place, without a string of its own: every coin list
// is tested against it, coin by coin, several times per payment.
struct outpoint_key_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
using spent_key_set = std::unordered_set<std::string, outpoint_key_hash, std::equal_to<>>;

// A number no other spent_registry_state of this process was given, so that a registry replaced whole is told from
// the one it replaced.
std::uint64_t new_spent_registry_identity();

struct spent_registry_state {
  // Outpoint keys spent: marked in this run or read from the spent file. Keys read from the file are taken as they
  // stand. This is the persisted part.
  spent_key_set spent_keys;
  // When this process last marked a key (coin clock, nanoseconds). Memory only, kept across wallet changes; an
  // entry goes only when its key is un-marked.
  std::unordered_map<std::string, std::int64_t> spent_mark_times;
  // Every key that entered spent_keys through a mark or a load, counted, and the latest of them in order: a coin
  // list that was checked against the whole set once needs checking only against the keys added since, which is
  // what keeps a payment's cost from growing with the lists a call makes longer.
  std::uint64_t keys_added = 0;
  std::vector<std::string> recent_keys;  // the last keys added, oldest first; the newest is keys_added's
  std::uint64_t identity = new_spent_registry_identity();
};

// A point in the spent set's history (spent_checkpoint_now), to ask later what was added since.
struct spent_checkpoint {
  bool valid = false;
  std::uint64_t identity = 0;
  std::uint64_t added = 0;
  std::size_t size = 0;  // spent_keys.size() then
};

extern spent_registry_state spent_registry;
// In the order added; never two entries for the same outpoint.
extern std::vector<change_coin> change_coins;
// The last recorded broadcast (empty at start) and when it was recorded (coin clock, nanoseconds).
extern std::string last_broadcast_txid;
extern std::int64_t last_broadcast_at;

// A mark younger than this keeps a coin spent against a coin list that still shows it.
inline constexpr std::int64_t recent_spend_window_ns = 20'000'000'000;
inline constexpr std::size_t wallet_tag_max_length = 80;
// The tag of a wallet without any name; files of this tag are read but never written.
inline constexpr const char* anonymous_wallet_tag = "wallet";
inline constexpr const char* coin_state_folder_name = "ord_snap";
inline constexpr const char* spent_file_suffix = "_spent.json";
inline constexpr const char* change_file_suffix = "_change.json";
inline constexpr const char* coin_state_damaged_suffix = ".bad";
// Damaged copies of one coin-state file kept aside; a file that is cut again and again (power losses during a
// call) would otherwise fill the folder. The oldest copies go first.
inline constexpr int coin_state_damaged_kept = 5;
// Two keys per spent outpoint add up over a wallet's life; a file beyond this is refused as damaged.
inline constexpr std::size_t coin_state_max_file_bytes = 64u << 20;

// The steady clock in nanoseconds, which the mark times and the last broadcast's time are read from.
std::int64_t coin_clock_ns();
namespace test_hooks {
// When set, coin_clock_ns answers from it instead of the steady clock. Tests only.
extern std::int64_t (*coin_clock)();
}  // namespace test_hooks

// The keys spent_registry.recent_keys keeps at least (the newest of them).
inline constexpr std::size_t spent_recent_keys_kept = 256;

spent_checkpoint spent_checkpoint_now();
// The keys that entered spent_keys since the checkpoint, oldest first, into out (views of recent_keys, good until
// the set next changes). False when the set changed since in any other way (a key left it, it was replaced or
// cleared, a key came in without a mark or a load) or when more keys came than recent_keys holds: the caller then
// checks against the whole set.
bool spent_keys_added_since(const spent_checkpoint& since, std::vector<std::string_view>& out);

// The txid and index of an outpoint key ("txid:index"); nullopt for a key of another form.
std::optional<std::pair<std::string_view, std::int32_t>> outpoint_of_key(std::string_view key);

// Either key of the outpoint is in spent_keys. Reads no file.
bool outpoint_is_spent(const std::string& txid, std::int32_t vout);
// Either key was marked by this process less than recent_spend_window_ns ago.
bool outpoint_spent_recently(const std::string& txid, std::int32_t vout);
// Merges the spent file, adds both keys with the time now, and writes the spent file.
void mark_outpoint_spent(const std::string& txid, std::int32_t vout);
// Removes both keys of each coin from the registry, except coins marked recently unless forced. The spent file is
// written only when a key left spent_keys.
void unmark_spent_outpoints(const std::vector<utxo>& coins, bool forced);
// Equal indexes, and txids equal ignoring case or one the byte-reversed form of the other.
bool same_outpoint_compared(std::string_view txid_a, std::string_view txid_b);
// Coin lists are searched with this coin by coin, and most coins differ in the index or in the first character of
// either form of the txid: those are told apart here, in line, before any closer look.
inline bool same_outpoint(std::string_view txid_a, std::int32_t vout_a, std::string_view txid_b, std::int32_t vout_b) {
  if (vout_a != vout_b || txid_a.size() != txid_b.size()) return false;
  if (!txid_a.empty()) {
    // Equal letters ignoring case are equal with the 0x20 bit set; anything else that differs so stays apart.
    const char first = static_cast<char>(txid_a[0] | 0x20);
    if (first != static_cast<char>(txid_b[0] | 0x20) &&
        (txid_a.size() != 64 || first != static_cast<char>(txid_b[62] | 0x20))) {
      return false;
    }
  }
  return same_outpoint_compared(txid_a, txid_b);
}

// The coin-state file of this wallet's tag with the given suffix ("_spent.json", ...), without making folders.
std::string coin_state_file_path(const char* suffix);
// A coin-state file as JSON; nullopt when it is missing, too large or does not parse.
std::optional<nlohmann::json> read_coin_file(const std::string& path);
// Replaces a coin-state file whole (temp + rename, mode 0600). A file there that does not parse is moved aside
// first (the newest coin_state_damaged_kept such copies are kept) and, when it cannot be, kept and not written: it
// may still hold what someone wants back. `known_to_parse` says the file is still one this process read or wrote
// whole, which needs no look. Nothing is written for the anonymous tag. True when written.
bool write_coin_file(const std::string& path, const std::string& text, bool known_to_parse = false);

// A file-name-safe name of the bound wallet (or, unbound, of the loaded wallet's identity or main address): ASCII
// letters and digits kept, every other byte "_", at most wallet_tag_max_length characters, never empty.
std::string wallet_tag();
std::string spent_registry_path();
std::string change_coins_path();

void load_spent_registry();
void save_spent_registry();
// Adds the change file's coins that are well formed, unspent, not listed yet, and pay one of the wallet's own
// addresses (their keys are found again from the address). A malformed entry is skipped; the rest are still read.
void load_change_coins();
// Writes the change coins that are well formed and unspent (by an append where the file allows, see above).
void save_change_coins();
// This process last wrote the change file, and change_coins still looks as it did then: unless another program
// wrote the file since, a load would add nothing. Looks neither at the file nor along the list.
bool change_coins_settled();
// After change_coins_settled held and since then only `dropped` coins left change_coins and the coins from index
// `first_new` on were added at its end: adds those new coins to the end of the file, when it is still the file this
// process wrote. False when the file must be loaded (another program wrote it) and saved whole instead, or only
// saved whole (save_change_coins), for instance as spent entries make up too much of it.
bool append_change_coins(std::size_t dropped, std::size_t first_new);

}  // namespace wallet
