#pragma once
// Coins that other programs of the network (the emporium, the gallery, the VelTrade trading service and the
// pay-button app) have set aside by naming their outpoints in files of their own in the data folder, per wallet:
//   emporium/reserves_<reserve id>.json   {"reserves": [{"utxo", "origin", "listing", "exp"}, ...]}
//   gallery/reserves_<reserve id>.json    {"reserves": [{"pic_utxo", "cert_utxo", "pic", "cert", "price_sats",
//                                                        "exp", "spot"}, ...]}
//   veltrade/reserves_<reserve id>.json   {"holds": [{"utxo", "listing", "trade", "sats", "cover"}, ...]}
//   vbutton/nokeldra_<pay-button tag>.json {"uses": [{"id", "payee", "message", "raw", "txid", "sats", "copied",
//                                                    "inputs": [outpoint, ...]}, ...]}
// The phone never writes them; each test reads its file afresh, except while a reserve_read_once is alive. The files are read entry by entry: an entry that
// cannot be read releases nothing else, and a member of the wrong type that is not an outpoint takes its default
// (an entry keeps reserving what it names).
#include <cstdint>
#include <string>
#include <vector>

namespace wallet {

inline constexpr std::size_t reserve_id_max_length = 64;

struct emporium_reserve {
  std::string utxo;     // normalised
  std::string origin;
  std::string listing;  // lower case
  std::int64_t exp = 0;
};

struct gallery_reserve {
  std::string pic_utxo;   // normalised
  std::string cert_utxo;  // normalised
  std::string pic;
  std::string cert;
  std::int64_t price_sats = -1;
  std::int64_t exp = 0;  // Unix seconds; 0 or less: no expiry
  std::int32_t spot = 0;
};

struct veltrade_hold {
  std::string utxo;  // exactly as written
  std::string listing;
  std::string trade;
  std::int64_t sats = 0;
  std::int64_t cover = 0;
};

struct vbutton_use {
  std::string id;
  std::string payee;
  std::string message;
  std::string raw;
  std::string txid;
  std::int64_t sats = 0;
  bool copied = false;
  std::vector<std::string> inputs;  // normalised
};

// bound_wallet_id (or "none"): every byte but ASCII letters, digits and "-" becomes "_", at most 64 characters.
std::string sanitize_reserve_id(const std::string& id);
// bound_wallet_id (or "none") with only ASCII letters, digits, "-" and "_" kept; "none" when nothing is left; at
// most 64 characters.
std::string vbutton_wallet_tag();
// ASCII letters lower-cased and every ":" turned into "_".
std::string outpoint_key_normalize(std::string text);

// The files' paths for the bound wallet (their folders created, failures ignored).
std::string emporium_reserves_path();
std::string gallery_reserves_path();
std::string veltrade_holds_path();
std::string vbutton_uses_path();

void load_emporium_reserves(std::vector<emporium_reserve>& out);
void load_gallery_reserves(std::vector<gallery_reserve>& out);
// False when an entry could not be read whole (its neighbours are read all the same).
bool load_veltrade_holds(std::vector<veltrade_hold>& out);
void load_vbutton_uses(std::vector<vbutton_use>& out);

// The four tests. Callers hold wallet_mutex; the pay-button test takes it too (it is recursive).
bool is_emporium_reserved(const std::string& txid, std::int32_t vout);
bool outpoint_reserved_by_gallery(const std::string& txid, std::int32_t vout);
bool outpoint_held_by_veltrade(const std::string& txid, std::int32_t vout);
bool outpoint_used_by_vbutton(const std::string& txid, std::int32_t vout);

// While one lives, the four tests read each file at most once and answer every later coin from what they read:
// for the length of one input gathering or pool rebuild, which tests hundreds of coins one after the other. Made
// and ended on one thread with wallet_mutex held; nested ones share the outer one's reading.
struct reserve_read_once {
  reserve_read_once();
  ~reserve_read_once();
  reserve_read_once(const reserve_read_once&) = delete;
  reserve_read_once& operator=(const reserve_read_once&) = delete;
};

namespace reserve_test_hooks {
// When set, the gallery's expiry compares with this Unix time instead of the clock. Tests only.
extern std::int64_t (*unix_now)();
}  // namespace reserve_test_hooks

}  // namespace wallet
