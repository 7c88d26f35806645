// The local network's chain checks, in process: the signature hash against the public vectors, and what it takes
// and refuses from transactions built and signed on an independent path.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto.hpp"
#include "independent_signer.hpp"
#include "ledger.hpp"
#include "signature_check.hpp"
#include "transaction.hpp"

namespace {

using localnet::verdict;

// The signer and the ledger each have their own hash type, so the bytes are copied across before
// the ledger's encoder is used. The copy runs for the length of b, so h must hold at least as many
// bytes.
std::string address_of(const signer::key& k) {
  localnet::hash160 h;
  auto b = k.h160();
  std::copy(b.begin(), b.end(), h.begin());
  return localnet::address_of(h);
}

localnet::bytes to_bytes(const signer::bytes& b) { return localnet::bytes(b.begin(), b.end()); }

// Google Test builds a new fixture object for each test, so every test starts with an empty ledger
// and two fresh random keys. The fixed time keeps results independent of the clock.
struct chain_fixture : ::testing::Test {
  localnet::ledger chain;
  signer::key alice = signer::key::random();
  signer::key bob = signer::key::random();
  std::int64_t now = 1'700'000'000;

  // An empty txid is how the faucet reports failure, with the reason in error. The coin names
  // output 0, which must be the one that pays the owner. EXPECT is used because ASSERT cannot
  // return from a function with a result; after a failure the test goes on with an unusable coin.
  signer::coin funded(const signer::key& owner, std::uint64_t sats) {
    std::string error;
    std::string txid = localnet::faucet(chain, address_of(owner), sats, now, error);
    EXPECT_FALSE(txid.empty()) << error;
    return {txid, 0, sats, owner};
  }

  // Transactions enter as serialized bytes, so each submission also passes through the ledger's
  // parser. The verdict is left to the caller, since refusals are often the expected result.
  localnet::submit_result submit(const signer::bytes& raw) { return localnet::submit_transaction(chain, to_bytes(raw), now); }
};

TEST(LocalnetSighash, MatchesThePublicForkIdVectors) {
  // A missing file leaves the string empty, and parsing an empty string throws, so the test fails
  // instead of passing with no rows.
  std::ifstream f(std::string(QUORVANE_TESTDATA_DIR) + "/bsv-sighash.json");
  std::stringstream ss;
  ss << f.rdbuf();
  auto rows = nlohmann::json::parse(ss.str());
  int checked = 0;
  for (const auto& row : rows) {
    if (row.size() != 6) continue;  // the header row
    // The type is read as a signed 64-bit number and then cut to its low 32 bits, so a negative
    // value keeps its bit pattern: -1 becomes 0xffffffff.
    auto hash_type = static_cast<std::uint32_t>(row[3].get<std::int64_t>());
    // Without the fork id, or with 0x20 (which asks for the original digest), the hash is the legacy one, which this
    // network does not take.
    if ((hash_type & localnet::sighash_forkid) == 0 || (hash_type & 0x20) != 0) continue;
    localnet::bytes raw, script;
    // Unreadable hex or an unparsable transaction ends the whole test, while a wrong digest below
    // is recorded and the remaining rows still run.
    ASSERT_TRUE(localnet::from_hex(row[0].get<std::string>(), raw));
    ASSERT_TRUE(localnet::from_hex(row[1].get<std::string>(), script));
    localnet::transaction tx;
    ASSERT_TRUE(localnet::parse_transaction(raw, tx)) << row[0];
    // Columns 0 to 4 are the transaction, the script, the input index, the hash type and the
    // expected digest. The amount is part of this digest, and 0 is passed for every row.
    auto digest = localnet::sighash_forkid_digest(tx, row[2].get<std::size_t>(), script, 0, hash_type);
    EXPECT_EQ(localnet::display_hex(digest), row[4].get<std::string>()) << "row " << row.dump();
    ++checked;
  }
  // Guards against a pass without content: if the filter above skipped nearly every row, no digest
  // would be compared and nothing else would fail.
  EXPECT_GT(checked, 100);
}

TEST(LocalnetEncoding, AddressesAndTransactionsRoundTrip) {
  // The generator point's compressed key, the best known address there is.
  localnet::bytes pub;
  ASSERT_TRUE(localnet::from_hex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", pub));
  EXPECT_EQ(localnet::address_of(localnet::hash160_of(pub.data(), pub.size())), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
  localnet::hash160 h;
  EXPECT_TRUE(localnet::address_to_hash160("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", h));
  // This differs from the accepted address in the case of its last letter alone.
  EXPECT_FALSE(localnet::address_to_hash160("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMh", h));  // checksum
  // The leading 3 marks a pay-to-script-hash address, so the decoder has to look at the version
  // byte and not just the checksum.
  EXPECT_FALSE(localnet::address_to_hash160("3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy", h));  // not pay-to-key-hash

  signer::key k = signer::key::random();
  // The previous txid is 64 letters and belongs to no ledger, which is fine here because parsing
  // looks up no coins.
  auto raw = to_bytes(signer::build_signed({{std::string(64, 'a'), 1, 1000, k}}, {{signer::p2pkh(k.h160()), 900}}));
  localnet::transaction tx;
  ASSERT_TRUE(localnet::parse_transaction(raw, tx));
  // The bytes must come back identical, because a txid is a hash over the serialized form and one
  // changed byte would give another id.
  EXPECT_EQ(localnet::serialize_transaction(tx), raw);
  raw.push_back(0);
  EXPECT_FALSE(localnet::parse_transaction(raw, tx)) << "trailing bytes";
  // The extra zero byte is still present, so removing ten leaves the original less its last nine
  // bytes.
  raw.resize(raw.size() - 10);
  EXPECT_FALSE(localnet::parse_transaction(raw, tx)) << "cut short";
}

TEST_F(chain_fixture, AcceptsAnIndependentlySignedSpendAndMinesIt) {
  signer::coin c = funded(alice, 10'000);
  EXPECT_EQ(chain.tip, 1001);
  // 6000 + 3990 = 9990 of the 10'000 is paid out, which leaves a fee of 10 that the default
  // settings accept.
  auto raw = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 6000}, {signer::p2pkh(alice.h160()), 3990}});
  auto r = submit(raw);
  ASSERT_EQ(r.kind, verdict::accepted) << r.reason;
  EXPECT_EQ(r.txid, signer::txid_of(raw));
  EXPECT_EQ(chain.mempool, std::vector<std::string>{r.txid});

  // The spent coin stays in alice's confirmed list, flagged, until the spend is mined.
  auto confirmed = localnet::confirmed_unspent(chain, address_of(alice));
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_TRUE(confirmed[0].spent_in_mempool);
  auto pool = localnet::unconfirmed_unspent(chain, address_of(bob));
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].value, 6000u);
  // Height 0 marks an output that is not in a block yet.
  EXPECT_EQ(pool[0].height, 0);
  auto balance = localnet::address_balance(chain, address_of(alice));
  EXPECT_EQ(balance.confirmed, 10'000);
  // The pending part is a signed change, 3990 - 10'000 = -6010, while the confirmed part stays put
  // until mining. Their sum, 3990, is what alice will have.
  EXPECT_EQ(balance.unconfirmed, 3990 - 10'000);

  EXPECT_EQ(localnet::mine_block(chain, now), std::vector<std::string>{r.txid});
  EXPECT_TRUE(chain.mempool.empty());
  EXPECT_TRUE(localnet::unconfirmed_unspent(chain, address_of(bob)).empty());
  auto mined = localnet::confirmed_unspent(chain, address_of(bob));
  ASSERT_EQ(mined.size(), 1u);
  EXPECT_EQ(mined[0].height, 1002);
  // The block that holds the transaction counts as its first confirmation, so mining at the tip
  // gives 1 and not 0. The pointer is dereferenced unchecked because the txid was just mined.
  EXPECT_EQ(localnet::confirmations(chain, *localnet::find_tx(chain, r.txid)), 1);
  balance = localnet::address_balance(chain, address_of(alice));
  EXPECT_EQ(balance.confirmed, 3990);
  EXPECT_EQ(balance.unconfirmed, 0);
  // The funding and the spend both touch alice's address, so both are in her history.
  EXPECT_EQ(localnet::confirmed_history(chain, address_of(alice)).size(), 2u);
}

TEST_F(chain_fixture, AcceptsChainedUnconfirmedSpendsAndKnowsItsOwn) {
  signer::coin c = funded(alice, 5000);
  auto first = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 4990}});
  ASSERT_EQ(submit(first).kind, verdict::accepted);
  // Spends output 0 of a transaction that is still in the mempool, so the ledger must find coins
  // there as well as in blocks.
  auto second = signer::build_signed({{signer::txid_of(first), 0, 4990, bob}}, {{signer::p2pkh(alice.h160()), 4980}});
  ASSERT_EQ(submit(second).kind, verdict::accepted);
  // The coin this spends is already taken, by the very same transaction. Known txids therefore
  // have to be recognised before inputs are checked, or a resend would be reported as a conflict
  // with itself.
  auto again = submit(first);
  EXPECT_EQ(again.kind, verdict::known_in_mempool);
  EXPECT_EQ(again.reason, "txn-already-in-mempool");
  localnet::mine_block(chain, now);
  EXPECT_EQ(submit(second).kind, verdict::known_confirmed);
  EXPECT_EQ(submit(second).reason, "txn-already-known");
}

TEST_F(chain_fixture, JunkPaymentsWaitInTheMempoolAndAreListedFirst) {
  // This confirmed payment is the fourth entry expected in the listing below.
  funded(bob, 5000);
  std::string error;
  const auto junk = localnet::junk_payments(chain, address_of(bob), 3, now, error);
  ASSERT_EQ(junk.size(), 3u) << error;
  EXPECT_EQ(chain.mempool, junk);
  const auto listed = localnet::txids_paying(chain, address_of(bob), 20);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3),
            (std::vector<std::string>{junk[2], junk[1], junk[0]}))
      << "newest first, above the confirmed coin";
  // A bad address yields an empty list and a reason in error, with no exception.
  EXPECT_TRUE(localnet::junk_payments(chain, "no address", 1, now, error).empty());
  EXPECT_FALSE(error.empty());
}

TEST_F(chain_fixture, RefusesWhatTheNetworkWouldRefuse) {
  // c gets spent by the first transaction and serves the conflict case. The other coin stays
  // unspent throughout, so the cases that share it fail for their own reason and not because an
  // earlier case used it up.
  signer::coin c = funded(alice, 10'000);
  signer::coin other = funded(bob, 10'000);
  auto first = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 9000}});
  ASSERT_EQ(submit(first).kind, verdict::accepted);

  struct refusal_case {
    const char* what;
    signer::bytes raw;
    verdict kind;
    const char* reason;
  };
  signer::coin stolen = other;
  stolen.owner = alice;  // alice's key, bob's coin: the key does not hash to the locking script
  signer::coin forged = other;
  // The fork-id digest commits to the amount, so a signature over 20'000 does not verify against
  // the 10'000 the ledger looks up. The case pays 9000, within the real coin, so it does not end
  // as an overspend.
  forged.satoshis = 20'000;  // signs over an amount the coin does not have
  // Four version bytes and then a count of five inputs, with no input following.
  signer::bytes garbage = {1, 0, 0, 0, 5};
  refusal_case cases[] = {
      {"double spend", signer::build_signed({c}, {{signer::p2pkh(alice.h160()), 9500}}), verdict::conflict,
       "txn-mempool-conflict"},
      {"missing input", signer::build_signed({{std::string(64, '7'), 0, 1000, alice}}, {{signer::p2pkh(bob.h160()), 900}}),
       verdict::missing_inputs, "Missing inputs"},
      {"overspend", signer::build_signed({other}, {{signer::p2pkh(alice.h160()), 10'001}}), verdict::overspend,
       "bad-txns-in-belowout"},
      {"wrong key", signer::build_signed({stolen}, {{signer::p2pkh(alice.h160()), 9000}}), verdict::bad_signature,
       "mandatory-script-verify-flag-failed (Script failed an OP_EQUALVERIFY operation)"},
      {"wrong amount signed", signer::build_signed({forged}, {{signer::p2pkh(alice.h160()), 9000}}),
       verdict::bad_signature, "mandatory-script-verify-flag-failed (Signature must be zero for failed CHECK(MULTI)SIG operation)"},
      {"no fork id", signer::build_signed({other}, {{signer::p2pkh(alice.h160()), 9000}}, 0x01), verdict::bad_signature,
       "mandatory-script-verify-flag-failed (Signature must use SIGHASH_FORKID)"},
      {"zero-value payment", signer::build_signed({other}, {{signer::p2pkh(alice.h160()), 0}}), verdict::non_standard, "dust"},
      {"not a transaction", garbage, verdict::malformed, "TX decode failed"},
  };
  for (const auto& tc : cases) {
    auto r = submit(tc.raw);
    EXPECT_EQ(r.kind, tc.kind) << tc.what << ": " << r.reason;
    EXPECT_EQ(r.reason, tc.reason) << tc.what;
  }
  EXPECT_EQ(chain.mempool.size(), 1u) << "nothing refused reached the mempool";
  // Of the refused transactions, just the double spend is kept in the conflict record.
  EXPECT_EQ(chain.conflicts.size(), 1u);

  // Once the first spend is mined, the same double spend is a coin that is gone.
  localnet::mine_block(chain, now);
  // Paying 9400 instead of 9500 gives this a txid the ledger has not met. The same coin was a
  // conflict while its spender was in the mempool, and is a missing input once that spender is
  // mined.
  auto late = submit(signer::build_signed({c}, {{signer::p2pkh(alice.h160()), 9400}}));
  EXPECT_EQ(late.kind, verdict::missing_inputs);
}

TEST_F(chain_fixture, FlipsInTheSignatureAreCaught) {
  signer::coin c = funded(alice, 10'000);
  auto raw = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 9000}});
  // The script starts at byte 42 with the signature's push length L; the hash-type byte is at 42 + L and the last
  // byte of s just before it. Flipping its low bit keeps the DER well-formed.
  auto tampered = raw;
  // Offset 42 is 4 version bytes, 1 input count, 32 for the txid, 4 for the output index and 1
  // script length. With a push length of 71 the hash type is at 113 and the changed byte at 112. A
  // second input in front or a longer length field would shift all this.
  std::size_t push = tampered[42];
  tampered[42 + push - 1] ^= 0x01;
  auto r = submit(tampered);
  EXPECT_EQ(r.kind, verdict::bad_signature) << r.reason;
  // The untouched transaction still goes through, so the refusal did not mark the coin as spent.
  EXPECT_EQ(submit(raw).kind, verdict::accepted);
}

TEST_F(chain_fixture, HighSAndLaxDerAreRefused) {
  signer::coin c = funded(alice, 10'000);
  auto raw = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 9000}});
  localnet::transaction tx;
  ASSERT_TRUE(localnet::parse_transaction(to_bytes(raw), tx));
  std::vector<localnet::bytes> pushes;
  ASSERT_TRUE(localnet::split_pushes(tx.inputs[0].script, pushes));
  // The last byte of the signature push is the hash type, which is not part of the DER encoding.
  localnet::bytes der(pushes[0].begin(), pushes[0].end() - 1);
  // s' = n - s is the same signature with a high S.
  secp256k1_ecdsa_signature sig;
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_der(secp256k1_context_static, &sig, der.data(), der.size()), 1);
  std::uint8_t compact[64];
  secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, compact, &sig);
  static const std::uint8_t n[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                     0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
  // Subtracts byte by byte from the least significant end, since both numbers are big-endian; s is
  // the second half of the compact form. For example 0x41 - 0x50 is -15, stored as 241 with a
  // borrow of 1 for the next byte.
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int v = n[i] - compact[32 + i] - borrow;
    borrow = v < 0;
    compact[32 + i] = static_cast<std::uint8_t>(v + (borrow ? 256 : 0));
  }
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &sig, compact), 1);
  // 72 bytes is the longest DER signature: a 2-byte header and two integers of up to 2 + 33 bytes.
  // The length variable goes in as capacity and comes back as the size used.
  localnet::bytes high(72);
  std::size_t len = high.size();
  secp256k1_ecdsa_signature_serialize_der(secp256k1_context_static, high.data(), &len, &sig);
  high.resize(len);
  // Index, script, amount and hash type must equal what the signer used, or even the unchanged
  // signature would fail the first check below.
  auto digest = localnet::sighash_forkid_digest(tx, 0, to_bytes(signer::p2pkh(alice.h160())), 10'000, 0x41);
  EXPECT_EQ(localnet::check_der_signature(der, to_bytes(alice.pubkey), digest), "");
  EXPECT_EQ(localnet::check_der_signature(high, to_bytes(alice.pubkey), digest),
            "Non-canonical signature: S value is unnecessarily high");
  localnet::bytes padded = der;  // a needless leading zero in r
  // Index 4 is the first byte of r, after the sequence tag, total length, integer tag and r's
  // length. Both lengths grow by one, so they still agree with the data and the needless zero is
  // the sole fault.
  padded.insert(padded.begin() + 4, 0x00);
  padded[1] += 1;
  padded[3] += 1;
  EXPECT_FALSE(localnet::is_strict_der(padded));
}

TEST_F(chain_fixture, FeeRateIsEnforcedRoundingUp) {
  signer::coin c = funded(alice, 10'000);
  const std::int64_t fee = 200;
  auto raw = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 10'000 - fee}});
  // Signature lengths vary from run to run, so the rate is worked out from the actual size. At 192
  // bytes a rate of 1041 asks for 199.872, rounded up to 200, and 1042 asks for 200.064, rounded
  // up to 201.
  const auto size = static_cast<std::int64_t>(raw.size());
  // The highest rate this fee still meets; one more satoshi per kB asks for one satoshi more (size < 1000).
  std::int64_t rate = 1;
  while (localnet::fee_for_size(size, rate + 1) <= fee) ++rate;
  ASSERT_EQ(localnet::fee_for_size(size, rate), fee) << "rounded up, the fee is met exactly";
  ASSERT_EQ(localnet::fee_for_size(size, rate + 1), fee + 1);

  // The config is read at submission, so changing it between two sends lets the same bytes be
  // refused and then accepted.
  chain.config.fee_rate = rate + 1;
  auto r = submit(raw);
  EXPECT_EQ(r.kind, verdict::low_fee);
  EXPECT_EQ(r.reason, "mempool min fee not met");
  chain.config.fee_rate = rate;
  EXPECT_EQ(submit(raw).kind, verdict::accepted);
  // The fee never falls to zero here, even for size 0. Otherwise it is size times rate over 1000,
  // rounded up: 0.226 gives 1, 1.001 gives 2 and 22.6 gives 23.
  EXPECT_EQ(localnet::fee_for_size(0, 1), 1);
  EXPECT_EQ(localnet::fee_for_size(226, 1), 1);
  EXPECT_EQ(localnet::fee_for_size(1001, 1), 2);
  EXPECT_EQ(localnet::fee_for_size(226, 100), 23);
}

TEST_F(chain_fixture, SavedStateRestoresTheSameChain) {
  signer::coin c = funded(alice, 10'000);
  auto raw = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 4000}, {signer::p2pkh(alice.h160()), 5990}});
  ASSERT_EQ(submit(raw).kind, verdict::accepted);
  localnet::mine_block(chain, now);
  // Left unmined on purpose, so that the saved state holds a mempool entry as well as blocks.
  auto pending = signer::build_signed({{signer::txid_of(raw), 0, 4000, bob}}, {{signer::p2pkh(alice.h160()), 3990}});
  ASSERT_EQ(submit(pending).kind, verdict::accepted);

  localnet::ledger restored;
  std::string error;
  // The state goes through text and back, as a saved file would, so a value that JSON text cannot
  // carry would show up here.
  ASSERT_TRUE(localnet::ledger_from_json(nlohmann::json::parse(localnet::ledger_to_json(chain).dump()), restored, error)) << error;
  EXPECT_EQ(restored.tip, chain.tip);
  EXPECT_EQ(restored.mempool, chain.mempool);
  for (const auto& who : {alice, bob}) {
    auto a = localnet::address_balance(chain, address_of(who)), b = localnet::address_balance(restored, address_of(who));
    EXPECT_EQ(a.confirmed, b.confirmed);
    EXPECT_EQ(a.unconfirmed, b.unconfirmed);
  }
  // The restored chain still refuses a double spend of what was spent before.
  auto r = localnet::submit_transaction(restored, to_bytes(signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 9000}})), now);
  EXPECT_EQ(r.kind, verdict::missing_inputs);
  localnet::ledger broken;
  // A version number alone is refused; it does not load as an empty chain.
  EXPECT_FALSE(localnet::ledger_from_json(nlohmann::json::parse(R"({"version":1})"), broken, error));
}

}  // namespace
