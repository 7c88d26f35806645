#pragma once
// The data folder shared with Keldra, and the names of the files in it that both programs rely on.
//
// Layout below the data folder (all names fixed; both programs build them the same way):
//   wallets.json                 the wallet registry (Keldra; this program when it migrates or renames)
//   wallets.lock                 empty; an exclusive lock on its byte 0 guards every change of the registry
//   wallets/<wallet id>/wallet.json   one wallet file (wallet/wallet_file.hpp)
//   binds/<instance key>.json    which wallet one program instance is bound to (identity/app_binding.hpp)
//   connect/<request id>.req.json, .rep.json   the connect handshake
//   veltrio_keldra.json          the single wallet file of older versions, moved below wallets/ at start
//   veltrio_paymail.json         the local paymail name registry (identity/paymail_registry.hpp)
//   veltrio_paymail.lock         empty; an exclusive lock on its byte 0 guards every change of the paymail registry
//
// A wallet id or instance key becomes a path component only when path_name_is_safe holds for it, so a registry,
// bind file or reply written by anyone else can never lead a path out of its folder.
#include <string>
#include <string_view>

namespace identity {

inline constexpr const char* data_folder_name = "Veltrio";
inline constexpr const char* registry_file_name = "wallets.json";
inline constexpr const char* registry_lock_file_name = "wallets.lock";
inline constexpr const char* wallets_folder_name = "wallets";
inline constexpr const char* wallet_file_name = "wallet.json";
inline constexpr const char* binds_folder_name = "binds";
inline constexpr const char* connect_folder_name = "connect";
inline constexpr const char* legacy_wallet_file_name = "veltrio_keldra.json";
inline constexpr const char* paymail_registry_file_name = "veltrio_paymail.json";
inline constexpr const char* paymail_registry_lock_file_name = "veltrio_paymail.lock";

// The per-user local application data folder followed by "/Veltrio", created (with missing parents) on every
// call; a folder that cannot be created is not reported here, the later file operation fails instead. Any thread.
std::string data_folder_path();

// data_folder_path() + "/" + relative.
std::string data_file_path(const std::string& relative);

// The same paths without making any folder: for a look at a file that is only read, where a missing folder means
// a missing file. Code that polls a file several times a second saves the folder checks this way.
std::string data_folder_location();
std::string data_file_location(const std::string& relative);

// True for a non-empty text of the letters A-Z and a-z, the digits, "_" and "-" only.
bool path_name_is_safe(std::string_view name);

// data folder + "/wallets/" + id + "/wallet.json"; empty when the id is not path_name_is_safe.
std::string wallet_file_path_for(const std::string& wallet_id);

// data folder + "/veltrio_keldra.json".
std::string legacy_wallet_file_path();

}  // namespace identity
