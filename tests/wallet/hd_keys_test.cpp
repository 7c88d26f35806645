/*
 * Checks the wallet's key code at three levels: raw BIP-32 steps and scalar arithmetic, public
 * keys and ECDSA signatures, and the search that maps an address back to its private key. Expected
 * values come from published vectors, fixed constants or the crypto_test helpers. The plain tests
 * pass their inputs as arguments, while the WalletStateTest ones work through globals in the
 * wallet namespace: a test sets the mnemonic, the HD flag and the receive counts, then derives or
 * searches. Derivation fills wallet::hd_cache as it goes, so a test about missing key material has
 * to clear both the mnemonic and that cache.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "wallet/address.hpp"
#include "wallet/ec_keys.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/wallet_state.hpp"
#include "crypto_test_helpers.hpp"

namespace {

using crypto_test::byte_vector;
using crypto_test::hex;
using crypto_test::unhex;
using wallet::hardened_index;

// Twelve-word BIP-39 test phrase whose first m/44'/0'/0'/0/0 address is widely published, which
// lets tests compare against a literal.
const std::string abandon_about =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// A second phrase with a different seed, so a key taken from the wrong wallet shows up as a
// different address.
const std::string legal_winner =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The order of the secp256k1 group.
const std::string curve_order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// Every test here starts and ends with an empty wallet state, holding the wallet mutex as callers do.
struct WalletStateTest : ::testing::Test {
  // As a member, the lock is taken before SetUp runs and released only after TearDown, so both
  // resets happen under the mutex.
  wallet::wallet_lock lock = wallet::lock_wallet();
  void SetUp() override { wallet::reset_wallet_fields(); }
  void TearDown() override { wallet::reset_wallet_fields(); }

  // Writes the globals directly and leaves hd_cache alone, so a seed cached earlier in the same
  // test would still be used. Passing {} for counts sets every receive count to zero.
  static void load_hd(const std::string& words, std::array<std::uint32_t, wallet::account_count> counts) {
    wallet::mnemonic = platform::secret_string(words);
    wallet::wallet_is_hd = true;
    wallet::recv_counts = counts;
  }
};

// Looks at the bytes as well as the valid flags, because a cleared flag over a leftover seed or
// master key would still keep the secret in memory. The per-account chain nodes are not covered
// here; the test on receive counts checks those.
bool cache_is_empty() {
  const auto& c = wallet::hd_cache;
  auto zero = [](const auto& a) { return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; }); };
  return !c.seed_valid && !c.master_valid && zero(c.seed) && zero(c.master_key) && zero(c.master_chain) &&
         c.address_index.empty() && !c.identity_indexed;
}

// Turns "m/0'/1" into {0 | hardened_index, 1}. A bare "m" gives an empty list, which stands for
// the master key itself. Components must not be empty, since back() is called on each one.
std::vector<std::uint32_t> parse_path(const std::string& path) {
  std::vector<std::uint32_t> out;
  std::stringstream parts(path);
  std::string part;
  std::getline(parts, part, '/');  // "m"
  while (std::getline(parts, part, '/')) {
    const bool hard = part.back() == '\'';
    if (hard) part.pop_back();
    out.push_back(static_cast<std::uint32_t>(std::stoul(part)) | (hard ? hardened_index : 0));
  }
  return out;
}

// The caller must make sure that from + length stays within data; the iterators are not checked.
std::string part_hex(const byte_vector& data, std::size_t from, std::size_t length) {
  return hex(byte_vector(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + length)));
}

// BIP-32 vectors 1 and 2: every extended private key along their chains, hardened and not.
TEST(Bip32Vectors, EveryKeyAndChainCodeAlongThePaths) {
  const auto data = crypto_test::load_test_data("bip32-vectors.json").at("vectors");
  // Without this count, an empty list of vectors would let the loop below pass without testing
  // anything.
  ASSERT_EQ(data.size(), 2u);
  for (const auto& vector : data) {
    const auto seed = unhex(vector.at("seed").get<std::string>());
    wallet::extended_key master;
    ASSERT_TRUE(wallet::bip32_master_from_seed(seed.data(), seed.size(), master));
    for (const auto& step : vector.at("chain")) {
      const std::string path = step.at("path").get<std::string>();
      SCOPED_TRACE(path);
      const auto indices = parse_path(path);
      // Paths in the vectors are absolute, so each step starts again from the master instead of
      // continuing from the previous key.
      wallet::extended_key key = master;
      for (const std::uint32_t index : indices) {
        // A separate child keeps the output from overlapping the parent that is still being read.
        wallet::extended_key child;
        ASSERT_TRUE(wallet::bip32_derive_child(key, index, child));
        key = child;
      }
      // xprv payload: version 4, depth 1, parent fingerprint 4, child number 4, chain code 32, 0x00, key 32.
      const auto xprv = crypto_test::base58check_decode(step.at("xprv").get<std::string>());
      ASSERT_EQ(xprv.size(), 78u);
      // Byte 4 is the depth, which equals the number of derivation steps: 0 for "m", 2 for
      // "m/0'/1".
      EXPECT_EQ(xprv[4], indices.size());
      // The chain code starts after 4 + 1 + 4 + 4 = 13 bytes; the key follows its zero byte at 13
      // + 32 + 1 = 46.
      EXPECT_EQ(hex(key.chain), part_hex(xprv, 13, 32));
      EXPECT_EQ(hex(key.key), part_hex(xprv, 46, 32));
      const auto xpub = crypto_test::base58check_decode(step.at("xpub").get<std::string>());
      std::string pub;
      ASSERT_TRUE(wallet::pubkey_from_privkey(hex(key.key), pub));
      // An xpub has the same layout, but its 33-byte compressed key takes the place of the zero
      // byte and the private key, so it starts at 45.
      EXPECT_EQ(pub, part_hex(xpub, 45, 33));
    }
  }
}

TEST_F(WalletStateTest, DerivesTheWellKnownFirstAddressOfTheAbandonMnemonic) {
  load_hd(abandon_about, {});
  platform::secret_string priv;
  std::string pub;
  std::string address;
  ASSERT_TRUE(wallet::derive_path_key({44 | hardened_index, 0 | hardened_index, 0 | hardened_index, 0, 0}, priv,
                                      pub, address));
  EXPECT_EQ(address, "1LqBGSKuX5yYUonjxT5qGfpUsXKYYWeabA");
  EXPECT_EQ(pub, "03aaeb52dd7494c361049de67cc680e83ebcbbbdbeb13637d92cd845f70308af5e");
  const auto wif = crypto_test::base58check_decode("L4p2b9VAf8k5aUahF1JCJUzZkgNEAqLfq8DDdQiyAprQAKSbu8hf");
  // The decoded WIF begins with a version byte, so the 32 key bytes start at offset 1; the
  // compression flag after them is left out.
  EXPECT_EQ(std::string(priv.view()), part_hex(wif, 1, 32));
}

TEST_F(WalletStateTest, EmptyMnemonicWithoutCacheFailsAndLeavesTheCacheUntouched) {
  // Only the flag is set; the mnemonic stays as the reset in SetUp left it, so there is neither
  // text nor cached seed to work from.
  wallet::wallet_is_hd = true;
  platform::secret_string priv("stale");
  std::string pub = "stale";
  std::string address = "stale";
  EXPECT_FALSE(wallet::derive_path_key(wallet::wallet_key_path(1, 0), priv, pub, address));
  // The outputs started as "stale", so empty strings prove that a failed call clears them and a
  // caller cannot go on with an old key.
  EXPECT_TRUE(priv.empty());
  EXPECT_TRUE(pub.empty());
  EXPECT_TRUE(address.empty());
  EXPECT_TRUE(cache_is_empty());
}

TEST_F(WalletStateTest, CachedMasterServesAfterTheMnemonicIsGone) {
  load_hd(legal_winner, {});
  platform::secret_string priv_first;
  std::string pub_first;
  std::string address_first;
  // Index 7 derives although all receive counts are zero: the counts limit the address search, not
  // direct derivation.
  ASSERT_TRUE(wallet::derive_path_key(wallet::wallet_key_path(1, 7), priv_first, pub_first, address_first));
  EXPECT_TRUE(wallet::hd_cache.seed_valid);
  EXPECT_TRUE(wallet::hd_cache.master_valid);

  // From here on the cached master is the only source, so a matching result shows that the
  // mnemonic is not read again.
  wallet::mnemonic.wipe_now();
  platform::secret_string priv;
  std::string pub;
  std::string address;
  ASSERT_TRUE(wallet::derive_path_key(wallet::wallet_key_path(1, 7), priv, pub, address));
  EXPECT_EQ(std::string(priv.view()), std::string(priv_first.view()));
  EXPECT_EQ(pub, pub_first);
  EXPECT_EQ(address, address_first);

  // Once the cache is wiped (a new load), nothing is left to derive from.
  wallet::wipe_hd_cache();
  EXPECT_FALSE(wallet::derive_path_key(wallet::wallet_key_path(1, 7), priv, pub, address));
}

TEST_F(WalletStateTest, ACachedSeedIsUsedInsteadOfTheMnemonic) {
  // A seed cached from one mnemonic wins over the text now stored, until the cache is reset.
  load_hd(legal_winner, {});
  // The cache gets the seed of abandon_about while the stored text is legal_winner. The master is
  // not yet valid, so derivation has to build it from this seed, and the address shows which
  // source was used.
  ASSERT_TRUE(wallet::bip39_seed(abandon_about, "", wallet::hd_cache.seed));
  wallet::hd_cache.seed_valid = true;
  platform::secret_string priv;
  std::string pub;
  std::string address;
  ASSERT_TRUE(wallet::derive_path_key({44 | hardened_index, 0 | hardened_index, 0 | hardened_index, 0, 0}, priv,
                                      pub, address));
  EXPECT_EQ(address, "1LqBGSKuX5yYUonjxT5qGfpUsXKYYWeabA");
  EXPECT_TRUE(wallet::hd_cache.master_valid);
}

TEST_F(WalletStateTest, KeysAreLowerCaseHexOfTheRightLengths) {
  load_hd(abandon_about, {});
  // Ordinary accounts 0, 1 and 5, plus the special numbers 100 (identity key) and 103 (greeting
  // key), must all give keys in the same format.
  for (const std::uint32_t account : {0u, 1u, 5u, 100u, 103u}) {
    platform::secret_string priv;
    std::string pub;
    std::string address;
    ASSERT_TRUE(wallet::derive_path_key(wallet::wallet_key_path(account, 3), priv, pub, address));
    EXPECT_EQ(priv.size(), 64u);
    EXPECT_EQ(pub.size(), 66u);
    for (const char c : std::string(priv.view()) + pub) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    // Recomputes the public key from the private one with the test helper, so a matching but wrong
    // pair from the wallet code would not pass.
    EXPECT_EQ(hex(crypto_test::reference_pubkey(unhex(std::string(priv.view())))), pub);
    EXPECT_EQ(address, wallet::address_from_pubkey(pub));
  }
}

// The child-key step of derivation: IL must lie below the order and the sum must not be zero; either failure
// ends the derivation rather than wrapping silently.
TEST(Bip32Tweak, AddsModuloTheOrderAndRefusesUnusableKeyMaterial) {
  const std::string n_minus_1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
  const std::string n_plus_2 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364143";
  // Pads one byte to a full scalar: 62 zeros and two hex digits make 64 digits, so number(5) ends
  // in "05".
  auto number = [](std::uint8_t low) { return std::string(62, '0') + hex(byte_vector{low}); };
  struct tweak_case {
    const char* what;
    std::string tweak;
    std::string key;
    std::string sum;  // empty when refused
  };
  // With n as the order: (n-1) + 2 = n+1, which reduces to 1, while (n-1) + 1 = n reduces to 0 and
  // is refused. The two inputs are treated differently: a tweak of n or more is refused, but a key
  // of n+2 is reduced to 2, and adding 1 gives 3.
  const tweak_case cases[] = {
      {"zero tweak keeps the key", number(0), number(5), number(5)},
      {"sum wraps past the order", n_minus_1, number(2), number(1)},
      {"sum of exactly the order is zero", n_minus_1, number(1), ""},
      {"tweak equal to the order", curve_order, number(1), ""},
      {"tweak above the order", std::string(64, 'f'), number(1), ""},
      {"a parent key above the order is reduced", number(1), n_plus_2, number(3)},
  };
  for (const auto& c : cases) {
    wallet::ec::scalar tweak{};
    wallet::ec::scalar key{};
    const auto t = unhex(c.tweak);
    const auto k = unhex(c.key);
    std::copy(t.begin(), t.end(), tweak.begin());
    std::copy(k.begin(), k.end(), key.begin());
    wallet::ec::scalar out{};
    // Filled with a nonzero pattern so that the all-zero result expected on refusal must have been
    // written by add_tweak.
    out.fill(0x77);
    EXPECT_EQ(wallet::ec::add_tweak(tweak, key, out), !c.sum.empty()) << c.what;
    EXPECT_EQ(hex(out), c.sum.empty() ? std::string(64, '0') : c.sum) << c.what;
  }
}

TEST(PublicKeys, MatchAnIndependentLibraryAndRefuseBadKeys) {
  std::string pub;
  // Private key 1 yields the curve's generator point, a known constant.
  ASSERT_TRUE(wallet::pubkey_from_privkey(std::string(63, '0') + "1", pub));
  EXPECT_EQ(pub, "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  // The order minus one is the negative of key 1, so the point has the same x and the opposite y:
  // only the prefix changes, from 02 to 03. The upper-case text also checks that hex input may be
  // in either case.
  ASSERT_TRUE(wallet::pubkey_from_privkey("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140", pub));
  EXPECT_EQ(pub, "0379be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");

  const std::string bad[] = {
      std::string(62, '1'),            // 31 bytes
      std::string(66, '1'),            // 33 bytes
      std::string(63, '1'),            // odd length
      std::string(63, '1') + "g",      // not hex
      "",                              // nothing
      std::string(64, '0'),            // zero
      curve_order,                     // the group order, which is zero again
  };
  for (const auto& key : bad) {
    pub = "stale";
    EXPECT_FALSE(wallet::pubkey_from_privkey(key, pub)) << key;
    EXPECT_TRUE(pub.empty()) << key;
    // Starts non-empty so that the check below proves a refused signing clears the output. The
    // digest is all zeros, but it is the key that causes the refusal.
    wallet::bytes der = {1, 2, 3};
    EXPECT_FALSE(wallet::ecdsa_sign_digest(key, {}, der)) << key;
    EXPECT_TRUE(der.empty()) << key;
  }
}

TEST(EcdsaSign, RandomKeysAndDigestsGiveLowSDerSignaturesThatVerify) {
  // The fixed seed repeats the same keys and digests on every run, so a failing round can be
  // reproduced.
  std::mt19937_64 random(0x5eed5eedULL);
  auto random_bytes = [&](std::size_t n) {
    byte_vector out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
  };
  int signed_count = 0;
  for (int round = 0; round < 300; ++round) {
    const byte_vector secret = random_bytes(32);
    const byte_vector expected_pub = crypto_test::reference_pubkey(secret);
    // The reference gives no public key for this secret, so there is nothing to compare with; the
    // count after the loop limits how often this may happen.
    if (expected_pub.empty()) continue;
    const byte_vector digest_bytes = random_bytes(32);
    std::array<std::uint8_t, 32> digest{};
    std::copy(digest_bytes.begin(), digest_bytes.end(), digest.begin());
    // Alternate the case of the key text: both are accepted.
    std::string key_text = hex(secret);
    if (round % 2 == 1) std::transform(key_text.begin(), key_text.end(), key_text.begin(), ::toupper);

    std::string pub;
    ASSERT_TRUE(wallet::pubkey_from_privkey(key_text, pub));
    ASSERT_EQ(pub, hex(expected_pub));
    wallet::bytes der;
    ASSERT_TRUE(wallet::ecdsa_sign_digest(key_text, digest, der));
    const auto check = crypto_test::check_signature(der, digest, expected_pub);
    EXPECT_TRUE(check.parsed) << hex(der);
    // Of the two valid values s and n - s, the signer must give the smaller one, since Bitcoin
    // nodes do not relay signatures with a high S.
    EXPECT_TRUE(check.low_s) << hex(der);
    EXPECT_TRUE(check.verified) << hex(der);
    ++signed_count;
  }
  // At least 291 of the 300 rounds must have reached the end, so skipped keys cannot hollow out
  // the test.
  EXPECT_GT(signed_count, 290);
}

TEST(EcdsaSign, NoncesAreFreshAndSignaturesBindKeyAndDigest) {
  const std::string key = "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e5349553";
  const std::string other = "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6f";
  std::array<std::uint8_t, 32> digest{};
  digest.fill(0x5a);
  wallet::bytes first;
  wallet::bytes second;
  ASSERT_TRUE(wallet::ecdsa_sign_digest(key, digest, first));
  ASSERT_TRUE(wallet::ecdsa_sign_digest(key, digest, second));
  // Key and digest are the same in both calls, so the difference has to come from the nonce. Both
  // signatures must still verify.
  EXPECT_NE(first, second);
  const auto pub = crypto_test::reference_pubkey(unhex(key));
  EXPECT_TRUE(crypto_test::check_signature(first, digest, pub).verified);
  EXPECT_TRUE(crypto_test::check_signature(second, digest, pub).verified);
  auto changed = digest;
  // Flips a single bit of the digest, the smallest change that must break the signature.
  changed[31] ^= 1;
  EXPECT_FALSE(crypto_test::check_signature(first, changed, pub).verified);
  EXPECT_FALSE(crypto_test::check_signature(first, digest, crypto_test::reference_pubkey(unhex(other))).verified);
}

// Holds the private key as a plain string, so that it outlives the secret_string it was read from
// and can be compared later.
struct expected_key {
  std::string priv;
  std::string pub;
  std::string address;
};

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void; after a failure
// the caller still gets a result. Calling this also fills hd_cache, which matters to tests that
// need an empty one.
expected_key derive(const wallet::key_path& path) {
  platform::secret_string priv;
  expected_key out;
  EXPECT_TRUE(wallet::derive_path_key(path, priv, out.pub, out.address));
  out.priv = std::string(priv.view());
  return out;
}

TEST_F(WalletStateTest, FindsEveryOwnAddressOfAnHdWalletAndNothingElse) {
  // A receive count is the highest index searched, not the number of keys. With count 2, account 1
  // covers indices 0, 1 and 2 but not 3, and account 2 with count 0 still covers index 0.
  load_hd(legal_winner, {1, 2, 0, 0, 0, 3});
  struct find_case {
    wallet::key_path path;
    bool found;
  };
  const find_case cases[] = {
      {wallet::wallet_key_path(0, 0), true},     {wallet::wallet_key_path(0, 1), true},
      {wallet::wallet_key_path(1, 2), true},     {wallet::wallet_key_path(2, 0), true},
      {wallet::wallet_key_path(5, 3), true},     {wallet::wallet_key_path(100, 0), true},   // identity key
      {wallet::wallet_key_path(1, 3), false},    // beyond recv_counts[1]
      {wallet::wallet_key_path(6, 0), false},    // no seventh account
      {wallet::wallet_key_path(103, 0), false},  // the greeting key is not searched
      {wallet::wallet_key_path(100, 1), false},
      {{44 | hardened_index, 0 | hardened_index, 1 | hardened_index, 0, 0}, false},  // another coin type
  };
  for (const auto& c : cases) {
    // Derivation succeeds for the cases that must not be found too, so a miss comes from the
    // limits of the search and not from an invalid address.
    const expected_key want = derive(c.path);
    SCOPED_TRACE(want.address);
    platform::secret_string priv("stale");
    std::string pub = "stale";
    wallet::hash160_bytes hash{};
    EXPECT_EQ(wallet::find_key_for_address(want.address, priv, pub, hash), c.found);
    // The decoded hash comes back whether or not the key is own.
    EXPECT_EQ(hex(hash), hex(crypto_test::ripemd160_of_sha256(unhex(want.pub).data(), 33)));
    if (c.found) {
      EXPECT_EQ(std::string(priv.view()), want.priv);
      EXPECT_EQ(pub, want.pub);
    } else {
      EXPECT_TRUE(priv.empty());
      EXPECT_TRUE(pub.empty());
    }
  }
}

// The search remembers the keys it derived; what it answers must still follow the receive counts in force and
// the wallet loaded now.
TEST_F(WalletStateTest, SearchesFollowTheReceiveCountsAndForgetWithTheWallet) {
  // Account 1 starts with indices 0 to 2 in range, so both keys derived below lie outside it.
  load_hd(legal_winner, {0, 2, 0, 0, 0, 0});
  const expected_key fifth = derive(wallet::wallet_key_path(1, 5));
  const expected_key fourth = derive(wallet::wallet_key_path(1, 4));
  // Returns whether the address was found and, on a hit, also compares both keys, so each expected
  // hit below checks the key material as well.
  auto finds = [](const expected_key& want) {
    platform::secret_string priv;
    std::string pub;
    wallet::hash160_bytes hash{};
    const bool found = wallet::find_key_for_address(want.address, priv, pub, hash);
    if (found) {
      EXPECT_EQ(std::string(priv.view()), want.priv) << want.address;
      EXPECT_EQ(pub, want.pub) << want.address;
    }
    return found;
  };
  EXPECT_FALSE(finds(fifth));  // a miss searches everything there is
  // Index 5 is now just within range, as the count itself is included.
  wallet::recv_counts[1] = 5;
  EXPECT_TRUE(finds(fifth)) << "raised receive counts widen a search that already went through everything";
  EXPECT_TRUE(finds(fifth));
  // Index 5 has already been found and may be remembered, so the current count has to be applied
  // to remembered keys as well. Index 4 sits exactly on the new limit.
  wallet::recv_counts[1] = 4;
  EXPECT_FALSE(finds(fifth)) << "an index beyond the receive count is not searched";
  EXPECT_TRUE(finds(fourth));

  // Another wallet: nothing of the first one is found, its own keys are.
  wallet::reset_wallet_fields();
  EXPECT_TRUE(wallet::hd_cache.address_index.empty());
  for (std::size_t account = 0; account < wallet::hd_cache.chain_node_valid.size(); ++account) {
    EXPECT_FALSE(wallet::hd_cache.chain_node_valid[account]) << account;
    EXPECT_EQ(hex(wallet::hd_cache.chain_node_key[account]), std::string(64, '0')) << "wiped, not only forgotten";
  }
  // Count 5 puts index 4 in range for this wallet, so the miss on the first wallet's key 4 is due
  // to the different seed and not to the limit.
  load_hd(abandon_about, {0, 5, 0, 0, 0, 0});
  EXPECT_FALSE(finds(fourth));
  EXPECT_TRUE(finds(derive(wallet::wallet_key_path(1, 4))));
  EXPECT_TRUE(finds(derive(wallet::wallet_key_path(100, 0))));
}

TEST_F(WalletStateTest, AddressesThatDoNotDecodeAreNeverFound) {
  // Generous counts keep the own address well within range, so only the altered text can explain a
  // miss.
  load_hd(legal_winner, {3, 3, 3, 3, 3, 3});
  const std::string own = derive(wallet::wallet_key_path(1, 0)).address;
  std::string corrupted = own;
  // Always changes the last character, and 'a' and 'b' are both in the Base58 alphabet, so the
  // text is rejected for its checksum and not for an illegal character.
  corrupted.back() = corrupted.back() == 'a' ? 'b' : 'a';
  const std::string texts[] = {
      "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy",  // pay-to-script-hash version
      "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn",  // test-network version
      corrupted,                             // checksum broken
      "",
  };
  for (const auto& text : texts) {
    platform::secret_string priv;
    std::string pub;
    wallet::hash160_bytes hash{};
    EXPECT_FALSE(wallet::find_key_for_address(text, priv, pub, hash)) << text;
    EXPECT_TRUE(priv.empty());
  }
}

TEST_F(WalletStateTest, HdSearchFailsWithoutAnythingToDeriveFrom) {
  load_hd(legal_winner, {2, 2, 2, 2, 2, 2});
  const std::string own = derive(wallet::wallet_key_path(1, 1)).address;
  wallet::mnemonic.wipe_now();
  // The derive call above left the seed and master in the cache; wiping the mnemonic alone would
  // still let the search succeed.
  wallet::wipe_hd_cache();
  platform::secret_string priv;
  std::string pub;
  wallet::hash160_bytes hash{};
  EXPECT_FALSE(wallet::find_key_for_address(own, priv, pub, hash));
  // The failed search must not leave a half-filled cache behind.
  EXPECT_TRUE(cache_is_empty());
}

TEST_F(WalletStateTest, SingleKeyWalletFindsOnlyItsMainAddress) {
  const std::string key = "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e5349553";
  std::string pub;
  ASSERT_TRUE(wallet::pubkey_from_privkey(key, pub));
  wallet::wallet_is_hd = false;
  wallet::main_priv = platform::secret_string(key);
  wallet::main_pub = pub;
  wallet::main_address = wallet::address_from_pubkey(pub);
  // Leftovers of an HD form must not widen the search.
  wallet::mnemonic = platform::secret_string(legal_winner);
  // With a mnemonic and counts in place, wallet_is_hd is all that keeps the search to the main
  // key.
  wallet::recv_counts = {2, 2, 2, 2, 2, 2};

  platform::secret_string priv;
  std::string found_pub;
  wallet::hash160_bytes hash{};
  ASSERT_TRUE(wallet::find_key_for_address(wallet::main_address, priv, found_pub, hash));
  EXPECT_EQ(std::string(priv.view()), key);
  EXPECT_EQ(found_pub, pub);
  EXPECT_EQ(hex(hash), hex(crypto_test::ripemd160_of_sha256(unhex(pub).data(), 33)));

  // The flag is on only while an address is derived from the leftover mnemonic. Account 1, index 0
  // would be within the counts, so the miss below depends on the flag being off again.
  wallet::wallet_is_hd = true;
  const std::string hd_address = derive(wallet::wallet_key_path(1, 0)).address;
  wallet::wallet_is_hd = false;
  EXPECT_FALSE(wallet::find_key_for_address(hd_address, priv, found_pub, hash));
  // priv still held the main key from the earlier hit, so this shows that a miss clears it.
  EXPECT_TRUE(priv.empty());
}

}  // namespace
