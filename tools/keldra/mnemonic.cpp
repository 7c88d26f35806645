/*
 * Turns 16 bytes of entropy into a twelve-word phrase by appending checksum bits and reading the
 * result as 11-bit indexes into the word list; new_mnemonic supplies random entropy and wipes it
 * afterwards.
 */
#include "mnemonic.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "wallet/bip39_words.hpp"

namespace keldra_side {

platform::secret_string mnemonic_from_entropy(const std::array<std::uint8_t, 16>& entropy) {
  unsigned char digest[32];
  unsigned int digest_length = 0;
  EVP_Digest(entropy.data(), entropy.size(), digest, &digest_length, EVP_sha256(), nullptr);
  // 128 bits of entropy and the digest's first 4 bits make 132 bits: twelve 11-bit word numbers.
  std::array<std::uint8_t, 17> bits{};
  std::copy(entropy.begin(), entropy.end(), bits.begin());
  bits[16] = digest[0];
  platform::secret_string phrase;
  for (int word = 0; word < 12; ++word) {
    unsigned index = 0;
    for (int bit = 0; bit < 11; ++bit) {
      const int position = word * 11 + bit;
      // Bits are taken from the highest down. Word 1 starts at position 11, which is byte 1
      // shifted right by 4. The last word covers positions 121 to 131: seven entropy bits, then
      // the top four of the digest byte. Eleven bits give at most 2047.
      index = (index << 1) | ((bits[position / 8] >> (7 - position % 8)) & 1u);
    }
    if (word > 0) phrase.append(" ");
    const auto text = wallet::bip39_english_words[index];
    phrase.append(std::string_view(text.data(), text.size()));
  }
  OPENSSL_cleanse(bits.data(), bits.size());
  OPENSSL_cleanse(digest, sizeof digest);
  return phrase;
}

bool new_mnemonic(platform::secret_string& out) {
  std::array<std::uint8_t, 16> entropy{};
  // On failure `out` is left untouched.
  if (RAND_bytes(entropy.data(), static_cast<int>(entropy.size())) != 1) return false;
  out = mnemonic_from_entropy(entropy);
  OPENSSL_cleanse(entropy.data(), entropy.size());
  return true;
}

}  // namespace keldra_side
