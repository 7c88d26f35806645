#pragma once
// The call protocol on the chain: each call message is a signed call record, sealed to the peer's identity key
// inside a call envelope, and paid as the data output of a small transaction to the peer's payment address (with
// one satoshi to the phone service address). Sending completes, signs, seals and pays one record; opening unseals
// a received envelope with the own identity key.
//
// Call record: {"kind", "id", ["n", "codec", "audio", "mark", "secs"], "protocol": "VL-Phone", "type": "vp",
// "location": "vphone", "handle", "pay", and from the signer "actor", "paymail", "ts", "pubkey", "sig"}.
// Call envelope: {"enc_v": 4, "location": "vphone", "pmessage1": hex of the sealed record text,
// "protocol": "VL-Phone", "ts": Unix seconds, "type": "vp"}. Both are written compactly with sorted keys.
#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "phone/recent_ids.hpp"

namespace phone {

inline constexpr const char* call_protocol = "VL-Phone";
inline constexpr const char* call_record_type = "vp";
inline constexpr const char* call_location = "vphone";
inline constexpr std::int64_t envelope_version = 4;

inline constexpr const char* status_could_not_sign = "Could not sign.";
inline constexpr const char* status_could_not_seal = "Could not seal.";
inline constexpr const char* status_seal_key_failed = "Could not seal to that paymail key.";
inline constexpr const char* status_holding_for_coin = "Holding. Waiting for a coin to clear.";

// Txids the inbox must not take up as incoming: those taken up already and those this phone broadcast. Guarded by
// state_mutex; emptied when the signed-in handle changes.
//
// Anyone can pay this address, so the set is bounded by count, the oldest going first, and by nothing else: a txid
// can be listed again for as long as it is among the newest the service host lists, which on a quiet address is
// for ever, and while it waits unconfirmed in the address's history (until the next block, about ten minutes, and
// anyone may pay many in that time). The bound holds a flood of more than fifty payments a second for ten minutes
// (about 5.5 MiB when full); a larger one costs at most a look-up again of its oldest junk on each poll of the
// unconfirmed history, which takes the oldest txid it does not hold.
inline constexpr std::size_t seen_txids_limit = 32768;
extern recent_ids seen_txids;

// Whether the last send on this thread was refused with "hold:"; each thread sees only its own sends.
extern thread_local bool send_held;

// Completes, signs, seals to peer_key and pays one call record to destination (careful: the wallet's careful send,
// for control messages; else the fast send, for voice). The destination and the key are those of the call the
// record belongs to (its "id"), taken by the caller together with that id: another call may hold the phone by the
// time the record goes out, and its fee then counts on neither call. True when the wallet reported a broadcast;
// every failure is already on the status line. Takes state_mutex only briefly; never hold it when calling.
bool send_call_message(const std::string& destination, const std::string& peer_key, nlohmann::json record,
                       bool careful);

// Seals plaintext to the public key (hex) and puts "pmessage1" and "enc_v" into the envelope.
bool seal_to_key(const std::string& plaintext, const std::string& public_key_hex, nlohmann::json& envelope,
                 std::string& error);

// Opens a received envelope with the own identity key. False unless "enc_v" is the number 4, "pmessage1" a string,
// the identity key is at hand and the sealed text opens to something.
bool unseal_message(const nlohmann::json& envelope, std::string& text);

// A new envelope for a record sealed later: protocol, type, location and the given time.
nlohmann::json new_call_envelope(std::int64_t ts);

// What a send's reply says: the txid (at most 64 characters; may be empty) and the satoshis spent.
struct send_reply {
  std::string txid;
  std::int64_t fee = 0;
};
// For a "success" reply: the txid up to the first space after "success: ", and the number after it; a fee outside
// 1 to 1,000,000,000 (or none) becomes the estimate for an envelope of envelope_bytes.
send_reply parse_send_success(const std::string& reply, std::size_t envelope_bytes);
// floor((100 * bytes + 25,999) / 1000) + 3.
std::int64_t estimated_message_fee(std::size_t envelope_bytes);

}  // namespace phone
