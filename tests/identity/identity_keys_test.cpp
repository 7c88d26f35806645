// The identity of the bound wallet: its key, its signatures (checked with libsecp256k1 directly), its paymail and
// greeting address; and the contact list kept in the wallet file.
#include "identity/identity_keys.hpp"

#include <gtest/gtest.h>

#include <secp256k1.h>

#include "identity/contacts.hpp"
#include "identity/message_signatures.hpp"
#include "support/keldra_fixture.hpp"
#include "tools/independent_signer.hpp"
#include "wallet/service_host.hpp"
#include "wallet/wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using wallet_document_test::hd_document;
namespace known = wallet_document_test::known;
namespace keldra = test_support::keldra;

// The Bitcoin Signed Message digest, built here on its own.
signer::bytes bsm_digest(const std::string& message) {
  // The braces make a vector holding the single byte 24, the length of the magic text that
  // follows, and not 24 bytes.
  signer::bytes pre{24};
  const std::string magic = "Bitcoin Signed Message:\n";
  pre.insert(pre.end(), magic.begin(), magic.end());
  // The message length goes in as a variable-length integer. Up to 252 it is one byte; 65535
  // becomes fd ff ff; 70000, which is 0x11170, becomes fe 70 11 01 00.
  const std::uint64_t n = message.size();
  if (n < 253) {
    pre.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xffff) {
    pre.push_back(0xfd);
    signer::le(pre, n, 2);
  } else {
    pre.push_back(0xfe);
    signer::le(pre, n, 4);
  }
  pre.insert(pre.end(), message.begin(), message.end());
  return signer::sha256d(pre);
}

// libsecp256k1's own check of an r||s signature text; low_s tells whether s was already in low form.
bool libsecp_verifies(const std::string& message, const std::string& pub_hex, const std::string& signature,
                      bool& low_s) {
  const wallet::bytes rs = wallet::base64_decode(signature);
  const signer::bytes pub = signer::unhex(pub_hex);
  secp256k1_ecdsa_signature sig;
  secp256k1_pubkey key;
  // The size is checked first because the compact parser reads 64 bytes from the pointer whatever
  // the vector holds. On this path low_s keeps the caller's value.
  if (rs.size() != 64 || secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &sig, rs.data()) != 1 ||
      secp256k1_ec_pubkey_parse(secp256k1_context_static, &key, pub.data(), pub.size()) != 1) {
    return false;
  }
  // With no output given, this tests the signature and leaves it unchanged; it returns 1 for a
  // high s. The verification below accepts low s alone, so a high one fails there too.
  low_s = secp256k1_ecdsa_signature_normalize(secp256k1_context_static, nullptr, &sig) == 0;
  return secp256k1_ecdsa_verify(secp256k1_context_static, &sig, bsm_digest(message).data(), &key) == 1;
}

// Binding is left to the tests, because several of them first check what happens without a wallet.
// id names the wallet file that the disk checks read.
struct identity_keys : wallet_document_test::wallet_home {
  std::string id;
  void bind_hd(const json& changes = json::object()) {
    id = bind_new_wallet(hd_document(changes).dump());
    ASSERT_TRUE(load());
  }
  // Decrypts and parses the file itself, independently of the state in memory. A null value stands
  // for a file that could not be read.
  json wallet_on_disk() const {
    auto text = keldra::read_wallet_plaintext(id);
    return text ? json::parse(*text) : json();
  }
};

TEST_F(identity_keys, SignaturesVerifyIndependentlyAndAreLowS) {
  bind_hd();
  // The lengths lie around the steps of the length prefix: 252 is the last to take one byte, 253
  // and 65535 take three, and 70000 takes five.
  for (std::size_t length : {0, 1, 252, 253, 65535, 70000}) {
    const std::string message(length, static_cast<char>('a' + length % 26));
    std::string pub;
    std::string sig;
    std::string error = "x";
    ASSERT_TRUE(identity::sign_with_identity(message, pub, sig, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(pub, known::identity_pub);
    // 64 bytes are 21 groups of three and one byte over, which gives 22 groups of four characters,
    // the last padded with two equals signs.
    EXPECT_EQ(sig.size(), 88u);
    EXPECT_EQ(sig.substr(86), "==");
    bool low_s = false;
    EXPECT_TRUE(libsecp_verifies(message, pub, sig, low_s)) << length;
    EXPECT_TRUE(low_s) << length;
    EXPECT_TRUE(identity::verify_signed_message(message, pub, sig)) << length;
    // One added character must break the signature, which shows that the check does cover the
    // message.
    EXPECT_FALSE(identity::verify_signed_message(message + "!", pub, sig)) << length;
  }
}

// A call signs a record every few hundred milliseconds with a key held between its signatures. The key goes when
// the phone forgets it (its call ended) and when the wallet state is wiped; a wallet bound in place of the first
// signs with its own key.
// The compressed public key, as hex, of the private key identity_private_key gives; empty when it gives none.
std::string public_key_of_private_identity() {
  platform::secret_string priv;
  std::string error;
  // 64 hex digits are the 32 bytes that the library reads below without knowing the buffer's
  // length.
  if (!identity::identity_private_key(priv, error) || priv.size() != 64) return {};
  const signer::bytes secret = signer::unhex(std::string(priv.view()));
  // Deriving a public key needs a context created for it; the static one serves for parsing,
  // serialising and verifying.
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey pub;
  const bool made = secp256k1_ec_pubkey_create(ctx, &pub, secret.data()) == 1;
  secp256k1_context_destroy(ctx);
  if (!made) return {};
  signer::bytes out(33);
  std::size_t n = 33;
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, out.data(), &n, &pub, SECP256K1_EC_COMPRESSED);
  return signer::hex(out);
}

TEST_F(identity_keys, TheHeldKeyGoesWithTheCallAndWithTheWallet) {
  // Asks for both the flag and the key bytes, under the lock that guards the wallet state. It
  // takes that lock itself, so call it with the lock released.
  auto held = [] {
    auto lock = wallet::lock_wallet();
    return wallet::identity_key_held.load() && !wallet::held_identity_key.priv.empty();
  };
  // Returns the public key the signature was made for, after checking the two against each other,
  // so the caller can tell which wallet signed.
  auto sign = [](const std::string& message) {
    std::string pub;
    std::string sig;
    std::string error;
    EXPECT_TRUE(identity::sign_with_identity(message, pub, sig, error)) << error;
    bool low_s = false;
    EXPECT_TRUE(libsecp_verifies(message, pub, sig, low_s)) << message;
    return pub;
  };
  bind_hd();
  EXPECT_EQ(sign("one"), known::identity_pub);
  EXPECT_TRUE(held());
  // The second signature finds the key already held and must give the same identity.
  EXPECT_EQ(sign("two"), known::identity_pub);
  EXPECT_EQ(public_key_of_private_identity(), known::identity_pub);

  // Drops the key while the wallet stays loaded, so the next signature can derive it again.
  identity::forget_identity_key();
  EXPECT_FALSE(held());
  EXPECT_EQ(sign("three"), known::identity_pub);
  EXPECT_TRUE(held()) << "derived again";

  // Keldra binds another wallet: the binding code wipes the state, and the next signature is the new wallet's.
  bind_new_wallet(hd_document({{"mnemonic", "legal winner thank year wave sausage worth useful legal winner thank "
                                            "yellow"}})
                      .dump());
  {
    // The inner block ends the lock before held() takes it.
    auto lock = wallet::lock_wallet();
    wallet::reset_wallet_fields();
  }
  EXPECT_FALSE(held());
  ASSERT_TRUE(load());
  std::string other_identity;
  {
    auto lock = wallet::lock_wallet();
    // Copied under the lock, for use in the comparisons that follow.
    other_identity = wallet::identity_pub;
  }
  // If both wallets had the same identity, the checks below could not show whose key was used.
  ASSERT_NE(other_identity, known::identity_pub);
  // Chunks are opened with the key held for the call, never with an earlier wallet's.
  EXPECT_EQ(public_key_of_private_identity(), other_identity);
  EXPECT_EQ(sign("four"), other_identity);
  // Asked before and after the signature: neither the first derivation nor the key held since then
  // may lead back to the earlier wallet.
  EXPECT_EQ(public_key_of_private_identity(), other_identity);
  {
    auto lock = wallet::lock_wallet();
    // This time the state is wiped without forget_identity_key, so the wipe has to take the held
    // key with it.
    wallet::reset_wallet_fields();
  }
  EXPECT_FALSE(held());
}

TEST_F(identity_keys, PrivateKeyIsTheIdentityKey) {
  bind_hd();
  platform::secret_string priv;
  std::string error;
  ASSERT_TRUE(identity::identity_private_key(priv, error)) << error;
  ASSERT_EQ(priv.size(), 64u);
  // The public key is computed from the private one by the library directly, so the two are
  // compared without using the program's own derivation.
  const signer::bytes secret = signer::unhex(std::string(priv.view()));
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey pub;
  ASSERT_EQ(secp256k1_ec_pubkey_create(ctx, &pub, secret.data()), 1);
  secp256k1_context_destroy(ctx);
  signer::bytes out(33);
  std::size_t n = 33;
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, out.data(), &n, &pub, SECP256K1_EC_COMPRESSED);
  EXPECT_EQ(signer::hex(out), known::identity_pub);
}

TEST_F(identity_keys, GreetingAddressAndPaymail) {
  // Without a wallet both are empty texts and no error is reported.
  EXPECT_EQ(identity::greet_address(), "");
  EXPECT_EQ(identity::own_paymail(), "");
  bind_hd({{"paymail", "$Alice"}});
  EXPECT_EQ(identity::greet_address(), known::greeting_address);
  // The stored \"$Alice\" loses its sign and its capital before the service's domain is added.
  EXPECT_EQ(identity::own_paymail(), "alice@" + wallet::service_host::paymail_domain());
}

TEST_F(identity_keys, KeyOperationsNeedAnHdWallet) {
  // The first pass runs without any wallet and the second with one that holds a single private
  // key. The order matters, because the wallet stays bound once it is loaded.
  for (bool single_key : {false, true}) {
    if (single_key) {
      bind_new_wallet(json{{"priv", known::main_priv}, {"paymail", "solo"}}.dump());
      ASSERT_TRUE(load());
    }
    // The outputs are filled beforehand, since a failed call must clear them and not leave an old
    // key or signature with the caller.
    platform::secret_string priv{"left over"};
    std::string pub = "x";
    std::string sig = "x";
    std::string error;
    EXPECT_FALSE(identity::identity_private_key(priv, error));
    EXPECT_EQ(error, identity::identity_error_not_connected);
    EXPECT_TRUE(priv.empty());
    EXPECT_FALSE(identity::sign_with_identity("m", pub, sig, error));
    EXPECT_EQ(error, identity::identity_error_not_connected);
    // Joined, the two are empty only if each of them is.
    EXPECT_EQ(pub + sig, "");
    EXPECT_EQ(identity::greet_address(), "");
    // The paymail depends on the stored name alone, so it works for a single-key wallet where the
    // greeting address does not.
    EXPECT_EQ(identity::own_paymail(), single_key ? "solo@" + wallet::service_host::paymail_domain() : "");
  }
}

TEST_F(identity_keys, ContactsNeedAWallet) {
  // Starts with an entry to show that a refused call empties the list.
  std::vector<wallet::contact> list{{"a", "b"}};
  EXPECT_EQ(identity::list_contacts(list), identity::contacts_error_no_wallet);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(identity::add_contact("bob", ""), identity::contacts_error_no_wallet);
  EXPECT_EQ(identity::remove_contact("bob"), identity::contacts_error_no_wallet);
}

TEST_F(identity_keys, ContactsAreAddedNormalisedThroughTheWalletFile) {
  // A member this program has no use for is planted in the document; the saves below must carry it
  // along.
  bind_hd({{"keldra_only", {{"kept", true}}}});
  const std::string domain = wallet::service_host::paymail_domain();
  const std::string long_note(100, 'n');
  // 79 ASCII bytes and a two-byte character: the cut at 80 bytes would split it, so it goes whole.
  const std::string accented = std::string(79, 'e') + "\xC3\xA9" + "tail";
  // The first three spellings are one contact: each add replaces its note and keeps its place. A
  // foreign domain stays part of the name, in lower case, while an address keeps its case. Notes
  // are trimmed and cut to 80 bytes, and a blank one becomes empty.
  const struct {
    std::string dest;
    std::string note;
  } adds[] = {
      {"@Bob ", "  hi  "},
      {"BOB", "second"},
      {"$bob@" + domain, "third"},
      {"Zed@Other.Test", long_note},
      {known::main_address_7, accented},
      {"amy", "   "},
  };
  for (const auto& a : adds) EXPECT_EQ(identity::add_contact(a.dest, a.note), "success") << a.dest;
  // Only signs and spaces, so no name is left to store.
  EXPECT_EQ(identity::add_contact(" @$ ", "x"), identity::contacts_error_empty_dest);

  std::vector<wallet::contact> list;
  EXPECT_EQ(identity::list_contacts(list), "");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"bob", "third"}, {"zed@other.test", std::string(80, 'n')}, {known::main_address_7, std::string(79, 'e')},
      {"amy", ""}};
  // Stops here on a wrong count, as the loop indexes both lists together.
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].dest, expected[i].first);
    EXPECT_EQ(list[i].note, expected[i].second);
  }
  // Looks at the file as well, since the list above could be right in memory without having been
  // saved.
  const json on_disk = wallet_on_disk();
  ASSERT_EQ(on_disk["contacts"].size(), expected.size());
  EXPECT_EQ(on_disk["contacts"][0]["dest"], "bob");
  EXPECT_EQ(on_disk["contacts"][0]["note"], "third");
  EXPECT_EQ(on_disk["keldra_only"]["kept"], true);
}

TEST_F(identity_keys, RemovingTakesEveryDuplicate) {
  // The document arrives with amy listed twice, which add_contact would not produce by itself.
  bind_hd({{"contacts", json::array({json{{"dest", "amy"}, {"note", "1"}}, json{{"dest", "ben"}, {"note", "2"}},
                                     json{{"dest", "amy"}, {"note", "3"}}})}});
  // Adding changes the first match alone: the later amy keeps note 3 and the list stays at three.
  EXPECT_EQ(identity::add_contact("amy", "first"), "success");
  std::vector<wallet::contact> list;
  identity::list_contacts(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].note, "first");
  EXPECT_EQ(list[2].note, "3");

  EXPECT_EQ(identity::remove_contact("@AMY"), "success");
  // The removal above took both entries, so nothing is left to find and this is reported as not
  // listed.
  EXPECT_EQ(identity::remove_contact("amy"), identity::contacts_error_not_listed);
  identity::list_contacts(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dest, "ben");
  EXPECT_EQ(wallet_on_disk()["contacts"].size(), 1u);
}

TEST_F(identity_keys, AFailedSaveIsReported) {
  bind_hd();
  // The file no longer holds a wallet document this program may write into.
  test_support::write_text(keldra::wallet_path(id), "{not a wallet");
  // The save refuses to write over content it cannot read as a wallet, and the caller is told.
  EXPECT_EQ(identity::add_contact("bob", "hi"), identity::contacts_error_save);
  std::vector<wallet::contact> list;
  EXPECT_EQ(identity::list_contacts(list), "");
  ASSERT_EQ(list.size(), 1u);  // kept in memory for the next save that succeeds
  // The contact is found in memory, so the error is that of the save and not that of a missing
  // contact.
  EXPECT_EQ(identity::remove_contact("bob"), identity::contacts_error_save);
  // Two failed saves leave the file exactly as it was.
  EXPECT_EQ(test_support::read_text(keldra::wallet_path(id)), "{not a wallet");
}

}  // namespace
