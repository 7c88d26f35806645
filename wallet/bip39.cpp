// The mnemonic side of the HD keys: the 12-word check and the seed.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>

#include "platform/secret.hpp"
#include "wallet/address.hpp"
#include "wallet/bip39_words.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/wallet_state.hpp"

namespace wallet {
namespace {

constexpr std::size_t mnemonic_words = 12;
constexpr std::size_t longest_word = 8;  // the longest word of the English list
constexpr int seed_iterations = 2048;

bool is_separator(char c) { return c == ' ' || c == '\t'; }

// Wipes a buffer of secret material when it goes out of scope.
template <class T>
struct wipe_on_exit {
  T& target;
  ~wipe_on_exit() { platform::wipe(&target, sizeof(target)); }
};

}  // namespace

int bip39_word_index(std::string_view word) {
  const auto found = std::lower_bound(bip39_english_words.begin(), bip39_english_words.end(), word);
  if (found == bip39_english_words.end() || *found != word) return -1;
  return static_cast<int>(found - bip39_english_words.begin());
}

bool mnemonic_text_is_valid(std::string_view text) {
  std::array<std::uint16_t, mnemonic_words> indices{};
  char word[longest_word]{};
  wipe_on_exit<decltype(indices)> wipe_indices{indices};
  wipe_on_exit<decltype(word)> wipe_word{word};

  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_separator(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::size_t length = end - pos;
    // A word longer than any list word, or a thirteenth word, cannot pass; stop before copying more of it.
    if (length > longest_word || count == mnemonic_words) return false;
    for (std::size_t i = 0; i < length; ++i) {
      const char c = text[pos + i];
      word[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const int index = bip39_word_index(std::string_view(word, length));
    if (index < 0) return false;
    indices[count++] = static_cast<std::uint16_t>(index);
    pos = end;
  }
  if (count != mnemonic_words) return false;

  // 12 x 11 bits, most significant first: 128 bits of entropy, then 4 checksum bits.
  std::array<std::uint8_t, 17> packed{};
  wipe_on_exit<decltype(packed)> wipe_packed{packed};
  std::size_t bit = 0;
  for (const std::uint16_t index : indices) {
    for (int b = 10; b >= 0; --b, ++bit) {
      if ((index >> b) & 1) packed[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
  }
  std::array<std::uint8_t, 32> digest = sha256(packed.data(), 16);
  wipe_on_exit<decltype(digest)> wipe_digest{digest};
  return (packed[16] >> 4) == (digest[0] >> 4);
}

bool bip39_seed(std::string_view text, std::string_view passphrase, std::array<std::uint8_t, 64>& seed_out) {
  platform::wipe(seed_out.data(), seed_out.size());
  platform::secret_string salt("mnemonic");
  salt.append(passphrase.data(), passphrase.size());

  static EVP_KDF* const pbkdf2 = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  if (pbkdf2 == nullptr) return false;
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(pbkdf2), &EVP_KDF_CTX_free);
  if (!ctx) return false;
  int iterations = seed_iterations;
  // The library's lower bounds (a 16-byte salt among them) are for new password hashes; BIP-39 fixes its own
  // parameters, and its 8-byte salt must be accepted.
  int pkcs5_mode = 1;
  char digest_name[] = "SHA512";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(text.data()), text.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_ITER, &iterations),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5_mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), seed_out.data(), seed_out.size(), params) != 1) {
    platform::wipe(seed_out.data(), seed_out.size());
    return false;
  }
  return true;
}

bool mnemonic_is_valid() { return mnemonic_text_is_valid(mnemonic.view()); }

}  // namespace wallet
