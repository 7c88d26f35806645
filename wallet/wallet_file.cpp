#include "wallet/wallet_file.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <openssl/crypto.h>

#include "identity/data_folder.hpp"
#include "identity/wallet_registry.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "platform/protect.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_state.hpp"

namespace wallet {
namespace {

using nlohmann::json;

constexpr mode_t wallet_file_mode = 0600;

// The "lock" member of an object: absent gives an empty text; present but not a text gives nullopt.
std::optional<std::string> lock_member(const json& document) {
  const json* lock = platform::member(document, "lock");
  if (lock == nullptr) return std::string();
  if (!lock->is_string()) return std::nullopt;
  return lock->get<std::string>();
}

}  // namespace

std::string wallet_file_path() {
  if (bound_wallet_id.empty()) return identity::legacy_wallet_file_path();
  return identity::bound_wallet_file_path();
}

bool read_file_text(const std::string& path, std::string& out) {
  return platform::read_file(path, out, wallet_file_max_bytes);
}

bool write_file_text(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, wallet_file_mode);
  if (fd < 0) return false;
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

bool write_file_atomic(const std::string& path, std::string_view text) {
  std::string error;
  return platform::replace_file(path, text, wallet_file_mode, error);
}

bool write_rest_record(const std::string& path, std::string_view plaintext) {
  if (plaintext.empty() || plaintext.size() > static_cast<std::size_t>(INT_MAX)) return false;
  std::vector<std::uint8_t> blob;
  std::string error;
  if (!platform::protect_data(plaintext, rest_record_description, blob, error) || blob.empty()) return false;
  json record = json::object();
  record["ct"] = to_hex(blob);
  record["lock"] = rest_lock_sealed;
  OPENSSL_cleanse(blob.data(), blob.size());
  std::string text = record.dump(2);
  // A record that no read would take again must not replace a file that can still be read.
  if (text.size() > wallet_file_max_bytes) return false;
  return write_file_atomic(path, text);
}

bool rest_record_unprotect(const json& document, platform::secret_string& plaintext) {
  plaintext.wipe_now();
  if (!document.is_object()) return false;
  auto lock = lock_member(document);
  if (!lock || *lock != rest_lock_sealed) return false;
  const json* ct = platform::member(document, "ct");
  if (ct != nullptr && !ct->is_string()) return false;
  bytes blob = from_hex(ct == nullptr ? std::string() : ct->get_ref<const std::string&>());
  if (blob.empty()) return false;
  std::string error;
  platform::unprotect_data(blob, rest_record_description, plaintext, error);
  OPENSSL_cleanse(blob.data(), blob.size());
  return !plaintext.empty();
}

bool open_rest_record(json& document) {
  if (!document.is_object()) return true;
  auto lock = lock_member(document);
  if (!lock) return false;
  if (*lock != rest_lock_sealed) return true;
  platform::secret_string plaintext;
  if (!rest_record_unprotect(document, plaintext)) return false;
  auto parsed = platform::parse_json(plaintext.view());
  plaintext.wipe_now();
  if (!parsed) return false;
  document = std::move(*parsed);
  return document.is_object();
}

bool read_wallet_document(const std::string& path, json& document) {
  std::string text;
  if (!read_file_text(path, text)) return false;
  auto parsed = platform::parse_json(text);
  cleanse_string(text);
  if (!parsed) return false;
  document = std::move(*parsed);
  if (!document.is_object()) return false;
  auto lock = lock_member(document);
  if (!lock) return false;
  if (*lock == rest_lock_password) return false;
  if (*lock != rest_lock_sealed) return true;
  if (!open_rest_record(document)) return false;
  // A record may hold a wallet that Keldra locked with a password; that is not readable either.
  auto inner = lock_member(document);
  return inner && *inner != rest_lock_password;
}

bool wallet_is_password_locked() {
  const std::string path = wallet_file_path();
  if (path.empty()) return false;
  if (platform::file_exists(path + seal_marker_suffix)) return true;
  std::string text;
  if (!read_file_text(path, text)) return false;
  auto parsed = platform::parse_json(text);
  cleanse_string(text);
  if (!parsed || !parsed->is_object()) return false;
  auto lock = lock_member(*parsed);
  return lock && *lock == rest_lock_password;
}

void cleanse_string(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace wallet
