#pragma once
// Sealing of data so that only the same desktop user can open it again, and never through a prompt: the wallet
// at rest is sealed with this, by this program and by Keldra alike.
//
// The per-user key is 32 random bytes in ${XDG_CONFIG_HOME:-$HOME/.config}/Veltrio/user-protect.key (folder 0700,
// file 0600). It is made on first use and never replaced afterwards: every sealed wallet of the user depends on it,
// so a key file of the wrong size is an error, not a reason to make a new key.
//
// Blob layout: one version byte (1), a 12-byte nonce, the AES-256-GCM ciphertext (as long as the data), the
// 16-byte tag. The description text is the associated data: a blob opens only with the description it was made
// with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.hpp"

namespace platform {

inline constexpr std::uint8_t protect_blob_version = 1;
inline constexpr std::size_t protect_nonce_size = 12;
inline constexpr std::size_t protect_tag_size = 16;
inline constexpr std::size_t protect_key_size = 32;

// Full path of the user's key file.
std::string user_protect_key_path();

// Seals data under the user's key, making the key file when it does not exist yet. False with an error text when
// the key cannot be had or the cipher fails; blob is then empty.
bool protect_data(std::string_view data, std::string_view description, std::vector<std::uint8_t>& blob,
                  std::string& error);

// Opens a blob made by protect_data with the same description. False with an error text for a blob of another
// version or size, one made under another key or description, or one that was changed; data is then empty.
// Never makes a key file: without one there is nothing it could open.
bool unprotect_data(const std::vector<std::uint8_t>& blob, std::string_view description, secret_string& data,
                    std::string& error);

}  // namespace platform
