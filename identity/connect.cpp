#include "identity/connect.hpp"

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "identity/app_binding.hpp"
#include "identity/data_folder.hpp"
#include "identity/keldra.hpp"
#include "identity/wallet_status.hpp"
#include "platform/json_checks.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "platform/new_file.hpp"
#include "platform/paths.hpp"
#include "platform/programs.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_file.hpp"
#include "wallet/wallet_state.hpp"

namespace identity {

namespace test_hooks {
std::function<void(std::chrono::milliseconds)> connect_wait;
std::int64_t (*connect_request_clock_ms)() = nullptr;
std::string executable_path;
}  // namespace test_hooks

namespace {

using nlohmann::json;

// Request files are readable by Keldra, which runs as the same user; nobody else needs them.
constexpr mode_t request_file_mode = 0600;
// How many later ids a request may move to when the ids before it are taken.
constexpr int request_id_attempts = 10000;

// Serialises the choice of an id with the write that claims it, among this process's threads.
std::mutex request_id_mutex;
std::int64_t last_request_ms = 0;

std::int64_t request_clock_ms() {
  if (test_hooks::connect_request_clock_ms != nullptr) return test_hooks::connect_request_clock_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void wait_before_poll(std::chrono::milliseconds interval) {
  if (test_hooks::connect_wait) {
    test_hooks::connect_wait(interval);
    return;
  }
  std::this_thread::sleep_for(interval);
}

std::string connect_folder() { return data_file_path(connect_folder_name); }

// The request goes first, so that a Keldra that watches for unanswered requests never answers it again once its
// reply is gone.
void forget_request(const std::string& request_id) {
  platform::remove_file(connect_request_path(request_id));
  platform::remove_file(connect_reply_path(request_id));
}

std::string request_text(const std::string& request_id) {
  json request = {{"app", app_name}, {"id", request_id}, {"instance", instance_name}, {"ts", unix_seconds_now()}};
  const std::string exe = platform::own_executable_path();
  if (!exe.empty()) request["exe"] = exe;
  return request.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string connect_request_path(const std::string& request_id) {
  return connect_folder() + "/" + request_id + connect_request_suffix;
}

std::string connect_reply_path(const std::string& request_id) {
  return connect_folder() + "/" + request_id + connect_reply_suffix;
}

std::string write_connect_request() {
  platform::make_folders(connect_folder(), 0700);
  std::lock_guard lock(request_id_mutex);
  std::int64_t ms = std::max(request_clock_ms(), last_request_ms + 1);
  for (int attempt = 0; attempt < request_id_attempts; ++attempt, ++ms) {
    const std::string id = "w" + std::to_string(ms);
    // A reply without its request is an answer to an earlier run; this id must not inherit it.
    if (platform::file_exists(connect_reply_path(id))) continue;
    std::string error;
    switch (platform::write_new_file(connect_request_path(id), request_text(id), request_file_mode, error)) {
      case platform::new_file_result::written:
        last_request_ms = ms;
        return id;
      case platform::new_file_result::exists:
        continue;
      case platform::new_file_result::failed:
        return {};
    }
  }
  return {};
}

std::string poll_connect_reply(const std::string& request_id) {
  if (!path_name_is_safe(request_id)) return connect_poll_denied;
  const std::string reply_path = connect_reply_path(request_id);
  if (!platform::file_exists(reply_path)) return connect_poll_pending;

  std::string text;
  const bool read = platform::read_file(reply_path, text);
  forget_request(request_id);
  if (!read) return connect_poll_denied;
  const auto reply = platform::parse_json(text);
  if (!reply) return connect_poll_denied;
  bool approved = false;
  try {
    approved = platform::json_value_ok(*reply, false);
  } catch (const json::exception&) {
    return connect_poll_denied;
  }
  if (!approved) return connect_poll_denied;

  std::string wallet_id;
  if (const json* member = platform::member(*reply, "wallet_id"); member != nullptr) {
    if (!member->is_string()) return connect_poll_denied;
    wallet_id = member->get<std::string>();
  }
  // An id that cannot name a wallet folder is no approval of any wallet this program could load.
  if (!wallet_id.empty() && !path_name_is_safe(wallet_id)) return connect_poll_denied;

  // The new binding and the end of the old wallet's state happen under one hold, so no other thread ever sees the
  // old wallet's keys under the new wallet's id (its coin-state files are named after the bound id).
  auto lock = wallet::lock_wallet();
  if (!wallet_id.empty()) bind_wallet(wallet_id);
  wipe_wallet_state();
  return connect_poll_ok;
}

bool bring_keldra_forward() {
  if (platform::ask_program_to_raise(keldra_window_class)) return true;
  const std::string exe =
      test_hooks::executable_path.empty() ? platform::own_executable_path() : test_hooks::executable_path;
  const std::string folder = platform::parent_folder(exe);
  if (folder.empty()) return false;
  std::string candidate = platform::join_path(folder, keldra_executable_name);
  if (!platform::is_executable_file(candidate)) {
    candidate = platform::join_path(platform::parent_folder(folder), keldra_executable_name);
    if (!platform::is_executable_file(candidate)) return false;
  }
  std::string error;
  return platform::start_program(candidate, folder, error);
}

void wipe_wallet_state() {
  // Everything the engine keeps in memory about the loaded wallet is emptied here, and only here, so that after a
  // disconnect, or a switch to another wallet, nothing of the earlier wallet remains. Whoever adds a container of
  // wallet values adds its wipe to this function.

  // The mnemonic, main key, seed and master key are overwritten; every other field returns to its start value
  // (bound_wallet_id excepted), and the wallet generation moves on for work that released wallet_mutex.
  wallet::reset_wallet_fields();

  // The coin state: what was spent and what our broadcasts created. The files stay on disk, under the wallet's
  // own name; only the spent marks' times stay in memory (they hold nothing but outpoint keys and clock values).
  wallet::spent_registry.spent_keys.clear();
  wallet::change_coins.clear();  // each coin's private key wipes itself
  wallet::last_broadcast_txid.clear();
  wallet::last_broadcast_at = 0;
  // The coin lists of the wallet's addresses.
  wallet::clear_coin_caches();
  // The last transaction a send or a phone payment broadcast.
  wallet::last_sent_txid.clear();
  // The phone payments' coin pool, the split coins, the coins in flight and the txids of own splits.
  wallet::clear_phone_pool_state();
}

std::string disconnect_wallet() {
  auto lock = wallet::lock_wallet();
  if (app_mode) platform::remove_file(bind_file_path());
  wallet::bound_wallet_id.clear();
  wipe_wallet_state();
  return connect_success;
}

std::string connect_wallet() {
  if (!app_mode) return connect_error_not_app;
  {
    auto lock = wallet::lock_wallet();
    if (!wallet::bound_wallet_id.empty() && wallet::load_wallet() && wallet::wallet_is_hd) {
      refresh_paymail_event();
      return connect_success;
    }
  }

  // wallet_mutex stays released through the request and the wait: other threads keep using the wallet engine.
  const std::string request_id = write_connect_request();
  if (request_id.empty()) return connect_error_request;
  bring_keldra_forward();  // a Keldra that is neither running nor found does not shorten the wait

  std::string status = connect_poll_pending;
  for (int read = 0; read < connect_reply_poll_reads && status == connect_poll_pending; ++read) {
    wait_before_poll(connect_reply_poll_interval);
    status = poll_connect_reply(request_id);
  }
  if (status == connect_poll_pending) {
    // Nobody waits for this request any more; a later approval must not find it.
    forget_request(request_id);
    return connect_error_timeout;
  }
  if (status == connect_poll_denied) return connect_error_denied;

  auto lock = wallet::lock_wallet();
  wipe_wallet_state();
  if (wallet::load_wallet()) {
    if (!wallet::wallet_is_hd) return connect_error_not_hd;
    refresh_paymail_event();
    return connect_success;
  }
  return wallet::wallet_is_password_locked() ? connect_error_locked : connect_error_not_loaded;
}

}  // namespace identity
