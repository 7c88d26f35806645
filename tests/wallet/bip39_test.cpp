/*
 * Checks a mnemonic on its way from words to root key: the word list and its look-up, the validity
 * check of the text, and the seed with the key derived from it. The validity check and the seed
 * are independent steps: the check takes 12-word texts only and overlooks case and extra blanks,
 * while the seed is computed for longer texts too and changes with every character. The last test
 * goes through the wallet's shared mnemonic field, so it holds the wallet lock and resets the
 * fields before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "wallet/bip39_words.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/wallet_state.hpp"
#include "crypto_test_helpers.hpp"

namespace {

using crypto_test::hex;
using crypto_test::unhex;

// The mnemonic of 16 zero bytes. Eleven words stand for index 0; the last carries 7 more zero bits
// and the 4-bit checksum, which is 3 here, and word 3 is "about". The tests below damage copies of
// this text one way at a time.
const std::string abandon_about =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Gives "failed" when no seed could be made, a text that cannot equal the 128 hex digits of a real
// one.
std::string seed_hex(const std::string& text, const std::string& passphrase) {
  std::array<std::uint8_t, 64> seed{};
  if (!wallet::bip39_seed(text, passphrase, seed)) return "failed";
  return hex(seed);
}

TEST(Bip39WordList, HoldsTheEnglishListInOrder) {
  ASSERT_EQ(wallet::bip39_english_words.size(), 2048u);
  EXPECT_EQ(wallet::bip39_english_words.front(), "abandon");
  EXPECT_EQ(wallet::bip39_english_words.back(), "zoo");
  EXPECT_TRUE(std::is_sorted(wallet::bip39_english_words.begin(), wallet::bip39_english_words.end()));
  // In a sorted list equal words would be neighbours, so this rules out duplicates.
  EXPECT_EQ(std::adjacent_find(wallet::bip39_english_words.begin(), wallet::bip39_english_words.end()),
            wallet::bip39_english_words.end());
  // Steps of 97 sample 22 words, from index 0 to 2037, spread over the whole list.
  for (std::size_t i = 0; i < wallet::bip39_english_words.size(); i += 97) {
    EXPECT_EQ(wallet::bip39_word_index(wallet::bip39_english_words[i]), static_cast<int>(i));
  }
  EXPECT_EQ(wallet::bip39_word_index("zoo"), 2047);
  // The look-up matches whole words in lower case and gives -1 otherwise. The capitals that the
  // text check accepts must therefore be lowered outside it.
  EXPECT_EQ(wallet::bip39_word_index("Zoo"), -1);
  EXPECT_EQ(wallet::bip39_word_index(""), -1);
  EXPECT_EQ(wallet::bip39_word_index("zoos"), -1);
}

// trezor/python-mnemonic vectors: the seed is published for the passphrase "TREZOR" together with the root key.
TEST(Bip39Vectors, TwelveWordsPassAndEveryVectorGivesItsSeedAndRootKey) {
  const auto vectors = crypto_test::load_test_data("bip39-vectors.json").at("english");
  int twelve = 0;
  for (const auto& v : vectors) {
    // In each vector, element 1 is the mnemonic, 2 the seed in hex and 3 the serialized root key.
    const std::string text = v.at(1).get<std::string>();
    SCOPED_TRACE(text);
    const auto words = std::count(text.begin(), text.end(), ' ') + 1;
    // The wallet knows 12-word mnemonics only; the longer vectors are refused by the check.
    EXPECT_EQ(wallet::mnemonic_text_is_valid(text), words == 12);
    if (words == 12) ++twelve;

    EXPECT_EQ(seed_hex(text, "TREZOR"), v.at(2).get<std::string>());

    // The root key is derived from the published seed and not from the one computed above, so a
    // fault in the seed step does not show up here as a second failure.
    const auto seed = unhex(v.at(2).get<std::string>());
    wallet::extended_key master;
    ASSERT_TRUE(wallet::bip32_master_from_seed(seed.data(), seed.size(), master));
    const auto xprv = crypto_test::base58check_decode(v.at(3).get<std::string>());
    ASSERT_EQ(xprv.size(), 78u);
    // The serialized key starts with 13 bytes of version, depth, parent fingerprint and child
    // number. The chain code fills bytes 13 to 44, byte 45 is a zero in front of the private key,
    // and the key fills 46 to 77.
    EXPECT_EQ(hex(master.chain), hex(std::vector<std::uint8_t>(xprv.begin() + 13, xprv.begin() + 45)));
    EXPECT_EQ(hex(master.key), hex(std::vector<std::uint8_t>(xprv.begin() + 46, xprv.end())));
  }
  // Without this count a file with no vectors would pass, since the loop would check nothing.
  EXPECT_EQ(twelve, 8);
}

TEST(Bip39Check, TextRulesOfTheCheck) {
  struct check_case {
    const char* what;
    std::string text;
    bool valid;
  };
  const std::string eleven = abandon_about.substr(abandon_about.find(' ') + 1);
  std::string line_break = abandon_about;
  line_break[line_break.find(' ')] = '\n';
  std::string carriage_return = abandon_about;
  carriage_return[carriage_return.rfind(' ')] = '\r';
  std::string unknown = abandon_about;
  unknown.replace(0, 7, "abandun");
  std::string accented = abandon_about;
  accented.replace(0, 7, "abandón");
  std::string capitals = abandon_about;
  // Subtracting 32 turns lower-case ASCII into capitals. The blank is left out because 32 - 32
  // would put a NUL in its place.
  std::transform(capitals.begin(), capitals.end(), capitals.begin(), [](char c) { return c == ' ' ? c : c - 32; });
  std::string nul_inside = abandon_about;
  nul_inside[nul_inside.find(' ')] = '\0';

  // Blanks and tabs separate words, in any number and also at the ends. A line feed, carriage
  // return or NUL does not, so it glues its neighbours into one unknown word and leaves eleven.
  // The right count of known words is not enough either: the checksum must hold, which twelve
  // times "abandon" fails.
  const check_case cases[] = {
      {"canonical", abandon_about, true},
      {"another valid", "legal winner thank year wave sausage worth useful legal winner thank yellow", true},
      {"wrong checksum", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                         "abandon", false},
      {"last word changed", "legal winner thank year wave sausage worth useful legal winner thank year", false},
      {"11 words", eleven, false},
      {"13 words", abandon_about + " abandon", false},
      {"unknown word", unknown, false},
      {"non-ASCII word", accented, false},
      {"line break joins two words", line_break, false},
      {"carriage return joins two words", carriage_return, false},
      {"capitals", capitals, true},
      {"mixed case", "Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon About",
       true},
      {"two spaces", "abandon  abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       true},
      {"tabs and outer blanks", " \tabandon\tabandon abandon abandon abandon abandon abandon abandon abandon "
                                "abandon abandon about \t", true},
      {"empty", "", false},
      {"blanks only", "  \t ", false},
      {"NUL joins two words", nul_inside, false},
      {"a 24-word mnemonic", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                             "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                             "abandon abandon abandon art", false},
  };
  for (const auto& c : cases) {
    // Failures are named by the label, since some of the texts hold control characters.
    EXPECT_EQ(wallet::mnemonic_text_is_valid(c.text), c.valid) << c.what;
  }
}

TEST(Bip39Seed, IsTakenOverTheTextExactlyAsStored) {
  // The well-known seed of the all-"abandon" mnemonic without a passphrase.
  const std::string canonical = seed_hex(abandon_about, "");
  EXPECT_EQ(canonical,
            "5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc1"
            "9a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d8d48b2d2ce9e38e4");

  std::string capitals = abandon_about;
  std::transform(capitals.begin(), capitals.end(), capitals.begin(), [](char c) { return c == ' ' ? c : c - 32; });
  std::string two_spaces = abandon_about;
  two_spaces.insert(abandon_about.find(' '), " ");
  // All three variants pass the check and yet give other seeds, and so other keys. Tidying a
  // stored mnemonic would therefore lead to a different wallet.
  for (const std::string& variant : {capitals, two_spaces, abandon_about + " "}) {
    ASSERT_TRUE(wallet::mnemonic_text_is_valid(variant)) << variant;
    EXPECT_NE(seed_hex(variant, ""), canonical) << variant;
  }
}

TEST(Bip39Check, ReadsTheLoadedMnemonic) {
  const wallet::wallet_lock lock = wallet::lock_wallet();
  wallet::reset_wallet_fields();
  // With the fields reset there is no mnemonic, which counts as invalid.
  EXPECT_FALSE(wallet::mnemonic_is_valid());
  wallet::mnemonic = platform::secret_string(abandon_about);
  EXPECT_TRUE(wallet::mnemonic_is_valid());
  wallet::mnemonic = platform::secret_string(abandon_about + " abandon");
  EXPECT_FALSE(wallet::mnemonic_is_valid());
  // Empties the shared fields for the tests that follow. The checks above are EXPECTs, so this
  // line is reached even when one of them fails.
  wallet::reset_wallet_fields();
}

}  // namespace
