#pragma once
// Signature checks with libsecp256k1: transaction input signatures under the network's policy (strict DER,
// low S) and the Bitcoin Signed Message signatures that published phone records carry.
#include <string>

#include "crypto.hpp"

namespace localnet {

// Strict DER encoding as the network's script rules define it (the signature without its hash-type byte).
bool is_strict_der(const bytes& der);

// Why a transaction signature was refused; empty when it verified.
std::string check_der_signature(const bytes& der, const bytes& pubkey, const hash256& digest);

// A 33- or 65-byte SEC 1 public key that lies on the curve.
bool valid_pubkey(const bytes& pubkey);
// The compressed form (66 lower-case hex digits) of a public key given as hex; empty when it is not one.
std::string compressed_pubkey_hex(const std::string& pubkey_hex);

// Base64 of r||s (64 bytes) or of a header byte and r||s (65 bytes), over the Bitcoin Signed Message digest of the
// message, or over SHA-256 or double SHA-256 of the message itself (the forms the wallet's signer may produce).
bool verify_signed_message(const std::string& message, const std::string& pubkey_hex, const std::string& signature_b64);

}  // namespace localnet
