#pragma once
// The BIP-39 English word list (2048 words in ascending order), compiled in from wallet/data/bip39-english.txt.
#include <array>
#include <cstddef>
#include <string_view>

namespace wallet {

inline constexpr std::size_t bip39_word_count = 2048;

extern const std::array<std::string_view, bip39_word_count> bip39_english_words;

// Index of a lower-case word in the list, or -1 when it is not a list word.
int bip39_word_index(std::string_view word);

}  // namespace wallet
