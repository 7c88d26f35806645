/*
 * Carries out one wallet command per run: run_command reads the arguments into options and hands
 * them to the command's function, which prints JSON on standard output or a message on standard
 * error with exit code 1. Commands that need keys load the wallet through the wallet library's
 * global fields, which derive_keys binds to one wallet and empties again after copying what it
 * needs. Creating goes in a fixed order: wallet file, registry, loading back, then the handle's
 * registration. Approving and denying exchange files in the connect folder, where the presence of
 * a reply file marks a request as answered.
 */
#include "commands.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "keldra_side.hpp"
#include "mnemonic.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"
#include "platform/paths.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/http_client.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_file.hpp"
#include "wallet/wallet_state.hpp"

namespace keldra_side {
namespace fs = std::filesystem;
using nlohmann::json;

// The option names and the default of 120 seconds are repeated here as plain text, so a change in
// parse_options or answer_command has to be made here as well.
const char* const usage_text = R"(Usage: keldra COMMAND [options]

A stand-in for the network's wallet program: it keeps HD wallets in the shared data folder
($LOCALAPPDATA/Veltrio, else $XDG_DATA_HOME/Veltrio, else ~/.local/share/Veltrio), sealed for this user, and
answers the phone's connect requests. Results are printed as one JSON line.

Commands:
  create --name NAME [--handle H] [--mnemonic-stdin] [--plain] [--network FILE]
        Creates a wallet from a new 12-word phrase (the system's random generator), or from a phrase read from
        standard input with --mnemonic-stdin (never from the command line). --plain leaves the file unsealed, as
        older versions wrote it. With --handle the wallet carries that handle; with --network (localnet's
        network.json) the handle is also registered with the local network's service host.
  import --name NAME [--handle H] [--plain] [--network FILE]
        The same as create --mnemonic-stdin.
  list  Lists the wallets of the registry: id, name, form (sealed, plain, locked) and main address.
  show --wallet ID
        The wallet's main address, identity key and address, and handle.
  register --wallet ID --handle H --network FILE
        Registers the handle with the local network for the wallet's identity key and main address.
  lock --wallet ID
        Locks the wallet with a password, as the wallet program does: the phone can no longer open it.
  approve [--wallet ID] [--watch] [--timeout SECONDS]
        Approves the next connect request (the phone's Connect button) with the wallet (default: the registry's
        active wallet, else the only one). --watch keeps approving until stopped. Waits at most SECONDS for a
        request (default 120; 0 = no limit).
  deny [--timeout SECONDS]
        Refuses the next connect request.
  --help
        This text.
)";

namespace {

struct options {
  std::string command;
  // Keyed by the option's name without its dashes. An option given twice keeps the last value.
  std::map<std::string, std::string> values;
  bool mnemonic_stdin = false;
  bool plain = false;
  bool watch = false;
};

// Returns the exit code so that a command can report and leave in one statement. Using standard
// error keeps standard output free for the JSON lines a script reads.
int fail(const std::string& message) {
  std::cerr << "keldra: " << message << "\n";
  return 1;
}

// Dumping without an indent keeps the result on one line. The flush matters for approve --watch,
// whose reader should see each answer while the program keeps running.
void print(const json& result) { std::cout << result.dump() << std::endl; }

// Takes the first argument as the command unchecked and accepts any known option with any command.
// Whether an option is required or makes sense is left to the command's function.
bool parse_options(const std::vector<std::string>& arguments, options& out, std::string& error) {
  if (arguments.empty()) {
    error = "no command (keldra --help lists them)";
    return false;
  }
  out.command = arguments[0];
  static const std::vector<std::string> valued = {"--name", "--handle", "--network", "--wallet", "--timeout"};
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--mnemonic-stdin") out.mnemonic_stdin = true;
    else if (a == "--plain") out.plain = true;
    else if (a == "--watch") out.watch = true;
    else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
      if (i + 1 >= arguments.size()) {
        error = a + " needs a value";
        return false;
      }
      // Steps past the value so that it is not read as an option itself: for "--name Ann" at
      // positions 1 and 2, "Ann" is stored under "name" and the loop goes on at 3.
      out.values[a.substr(2)] = arguments[++i];
    } else {
      error = "unknown argument: " + a;
      return false;
    }
  }
  return true;
}

// An option not given and one given with empty text both come back empty, and the commands treat
// them alike.
std::string value(const options& o, const std::string& key) {
  auto it = o.values.find(key);
  return it == o.values.end() ? std::string() : it->second;
}

bool valid_handle(const std::string& handle) {
  if (handle.empty() || handle.size() > 64) return false;
  // The unsigned type is needed: std::isalnum is undefined for negative values, which a plain char
  // can have for bytes above 127.
  for (unsigned char c : handle) {
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
  }
  return handle != "." && handle != "..";
}

// The id becomes part of file names, so no dot or slash may pass; this is narrower than the rule
// for handles. Ids of connect requests go through the same check.
bool valid_wallet_id(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
  }
  return true;
}

// The standing keys of a wallet, derived by loading it the way the phone would.
struct wallet_keys {
  std::string main_address, main_pub, identity_pub, identity_address, handle;
};

bool derive_keys(const std::string& wallet_id, wallet_keys& keys, std::string& error) {
  // Held until return, because loading works on fields the whole process shares. Another load in
  // between would mix the keys of two wallets.
  auto lock = wallet::lock_wallet();
  wallet::reset_wallet_fields();
  wallet::bound_wallet_id = wallet_id;
  if (!wallet::load_wallet()) {
    error = wallet::wallet_is_password_locked() ? "the wallet is locked with a password" : "the wallet does not load";
    wallet::bound_wallet_id.clear();
    return false;
  }
  // The values must be copied out before the reset below empties the fields. After it no wallet
  // stays bound, so the next call starts clean.
  keys.main_address = wallet::main_address;
  keys.main_pub = wallet::main_pub;
  keys.identity_pub = wallet::identity_pub;
  keys.identity_address = wallet::identity_address;
  keys.handle = wallet::paymail_alias;
  wallet::reset_wallet_fields();
  wallet::bound_wallet_id.clear();
  return true;
}

json keys_json(const std::string& id, const wallet_keys& keys) {
  return {{"id", id},
          {"main_address", keys.main_address},
          {"main_pub", keys.main_pub},
          {"identity_pub", keys.identity_pub},
          {"identity_address", keys.identity_address},
          {"handle", keys.handle}};
}

// The local network's admin address, from the localnet.json it writes beside network.json.
bool localnet_admin_url(const std::string& network_file, std::string& url, std::string& error) {
  // Swaps the file name and keeps the folder: "net/network.json" leads to "net/localnet.json".
  const std::string info_path = (fs::path(network_file).parent_path() / "localnet.json").string();
  std::string text;
  if (!platform::read_file(info_path, text)) {
    error = "cannot read " + info_path + " (is --network localnet's network.json?)";
    return false;
  }
  auto info = platform::parse_json(text);
  url = info ? platform::string_or(*info, "admin_base_url") : std::string();
  // A search that may match only at position 0 is a test for a prefix. The colon closes the host,
  // so a longer host name that merely begins with the same digits does not match. Text that is not
  // JSON leaves the address empty and ends here too.
  if (url.rfind("https://127.0.0.1:", 0) != 0) {
    error = info_path + " names no loopback admin address";
    return false;
  }
  return true;
}

// Points the HTTP client at the local network's certificate authority.
bool use_network_file(const std::string& network_file, std::string& error) {
  std::string text;
  if (!platform::read_file(network_file, text)) {
    error = "cannot read " + network_file;
    return false;
  }
  // The file is laid over the defaults in a local copy, and the process's settings are replaced
  // only once it was read without error. A bad file leaves them as they were.
  platform::network_settings settings = platform::default_network();
  if (!platform::apply_network_settings_json(text, settings, error)) {
    error = network_file + ": " + error;
    return false;
  }
  platform::set_network_for_tests(settings);
  return true;
}

bool register_handle(const std::string& network_file, const std::string& handle, const wallet_keys& keys,
                     std::string& error) {
  std::string admin;
  // The network file has to be applied first, since the request below goes through the HTTP client
  // that uses these settings.
  if (!use_network_file(network_file, error) || !localnet_admin_url(network_file, admin, error)) return false;
  const json request = {{"handle", handle}, {"identity_pubkey", keys.identity_pub}, {"address", keys.main_address}};
  std::string response;
  if (!wallet::http_post_json(admin + "/register", request.dump(), response, error, 10, 1)) {
    error = "the local network refused the handle: " + error;
    return false;
  }
  return true;
}

bool read_mnemonic_from_stdin(platform::secret_string& phrase, std::string& error) {
  std::string line;
  std::getline(std::cin, line);
  phrase = platform::secret_string(wallet::trim_whitespace(line));
  // The line was read into an ordinary string, so it is wiped as soon as the phrase is in its
  // secret holder, before the check that may return. At the end of input the line is empty and
  // fails that check.
  wallet::cleanse_string(line);
  if (!wallet::mnemonic_text_is_valid(phrase.view())) {
    error = "standard input holds no valid 12-word recovery phrase";
    return false;
  }
  return true;
}

int create_wallet_command(const options& o) {
  const std::string name = value(o, "name");
  const std::string handle = value(o, "handle");
  const std::string network_file = value(o, "network");
  // All argument checks come before the first write, so a wrong command line leaves no wallet
  // behind.
  if (name.empty()) return fail("create needs --name");
  if (!handle.empty() && !valid_handle(handle)) return fail("--handle: letters, digits, '.', '_' and '-' only");
  if (!network_file.empty() && handle.empty()) return fail("--network registers a handle: give --handle too");

  platform::secret_string phrase;
  std::string error;
  if (o.mnemonic_stdin) {
    if (!read_mnemonic_from_stdin(phrase, error)) return fail(error);
  } else if (!new_mnemonic(phrase)) {
    return fail("the system's random generator failed");
  }
  json document = {{"version", 2}, {"mnemonic", phrase.view()}, {"backup", false},
                   {"recv", {0, 0, 0, 0, 0, 0}}, {"show", 0}};
  if (!handle.empty()) document["paymail"] = handle;
  platform::secret_string text = wallet::dump_secret(document);
  // The JSON document holds a copy of the phrase of its own, which is wiped once the text has been
  // made from it.
  wallet::cleanse_document(document);

  const std::string id = new_wallet_id();
  if (!write_wallet(id, std::string(text.view()), o.plain ? wallet_form::plain : wallet_form::sealed))
    return fail("could not write the wallet file");
  // Comes after the file is written, so a failed write never leaves a registry entry that points
  // to nothing.
  if (!register_wallet(id, name)) return fail("could not update the wallet registry");

  wallet_keys keys;
  // Loading the new wallet back both yields the keys to print and shows that the written file can
  // be read. A failure here or in the registration below does not undo the wallet; the handle can
  // be tried again with the register command.
  if (!derive_keys(id, keys, error)) return fail(error);
  if (!network_file.empty() && !register_handle(network_file, handle, keys, error)) return fail(error);
  json result = keys_json(id, keys);
  result["name"] = name;
  print(result);
  return 0;
}

std::string wallet_form_name(const std::string& id) {
  std::string text;
  if (!platform::read_file(wallet_path(id), text)) return "missing";
  auto parsed = platform::parse_json(text);
  const std::string lock = parsed ? platform::string_or(*parsed, "lock") : std::string();
  // The marker file alone is enough to call a wallet locked, whatever the wallet file says, so it
  // is tested before the sealed form.
  if (lock == "VL-LOCK1" || fs::exists(seal_marker_path(id))) return "locked";
  if (lock == "VL-REST1") return "sealed";
  return "plain";
}

int list_command() {
  json wallets = json::array();
  auto registry = read_registry();
  const json* entries = registry ? platform::member(*registry, "wallets") : nullptr;
  if (entries != nullptr && entries->is_array()) {
    for (const auto& entry : *entries) {
      const std::string id = platform::string_or(entry, "id");
      // Skipped before the id is used to build a path. One bad entry does not keep the others from
      // being listed.
      if (!valid_wallet_id(id)) continue;
      json row = {{"id", id}, {"name", platform::string_or(entry, "name")}, {"form", wallet_form_name(id)}};
      wallet_keys keys;
      std::string error;
      // A locked wallet is not loaded at all, and one that fails to load is still listed, just
      // without its main address. The command therefore succeeds even when some wallets cannot be
      // opened.
      if (row["form"] != "locked" && derive_keys(id, keys, error)) row["main_address"] = keys.main_address;
      wallets.push_back(row);
    }
  }
  print({{"wallets", wallets}});
  return 0;
}

int show_command(const options& o) {
  const std::string id = value(o, "wallet");
  if (!valid_wallet_id(id)) return fail("show needs --wallet ID");
  wallet_keys keys;
  std::string error;
  if (!derive_keys(id, keys, error)) return fail(id + ": " + error);
  print(keys_json(id, keys));
  return 0;
}

int register_command(const options& o) {
  const std::string id = value(o, "wallet");
  const std::string handle = value(o, "handle");
  const std::string network_file = value(o, "network");
  // All three are required here, unlike in create, where the handle is optional.
  if (!valid_wallet_id(id) || !valid_handle(handle) || network_file.empty())
    return fail("register needs --wallet ID --handle H --network FILE");
  wallet_keys keys;
  std::string error;
  if (!derive_keys(id, keys, error)) return fail(id + ": " + error);
  if (!register_handle(network_file, handle, keys, error)) return fail(error);
  print({{"id", id}, {"handle", handle}, {"registered", true}});
  return 0;
}

int lock_command(const options& o) {
  const std::string id = value(o, "wallet");
  if (!valid_wallet_id(id)) return fail("lock needs --wallet ID");
  if (!fs::exists(wallet_path(id))) return fail(id + ": no such wallet");
  // The marker is written only if the locked file was, and the command reports success only when
  // both are in place.
  if (!write_wallet(id, std::string(), wallet_form::password_locked) || !write_seal_marker(id))
    return fail("could not write the locked wallet");
  print({{"id", id}, {"locked", true}});
  return 0;
}

// The wallet an approval offers: the one asked for, else the registry's active one, else the only one.
std::string offered_wallet(const options& o) {
  std::string id = value(o, "wallet");
  if (!id.empty()) return id;
  auto registry = read_registry();
  if (registry) id = platform::string_or(*registry, "active");
  if (!id.empty()) return id;
  auto ids = registered_ids();
  // With several wallets and no active one there is no choice to make. The empty result becomes
  // the caller's request for --wallet.
  return ids.size() == 1 ? ids[0] : std::string();
}

// Connect requests ("<id>.req.json" in the connect folder) that have no reply yet, oldest name first.
std::vector<std::string> pending_requests() {
  std::vector<std::string> ids;
  const std::string folder = data_folder() + "/connect";
  for (const std::string& name : folder_entries(folder)) {
    const std::string suffix = ".req.json";
    // The length test comes first because the subtraction would wrap around for a shorter name. It
    // also skips a file named just like the suffix, which has no id: "a1.req.json" has 11
    // characters, the suffix 9, and "a1" remains.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string id = name.substr(0, name.size() - suffix.size());
    // An existing reply means the request was dealt with, also by an earlier run, so a restarted
    // command does not answer it twice.
    if (valid_wallet_id(id) && !fs::exists(folder + "/" + id + ".rep.json")) ids.push_back(id);
  }
  return ids;
}

// A signal handler may portably write only to an object of this kind. It stands outside the
// function because the handlers are lambdas turned into plain function pointers, which cannot
// capture anything.
volatile std::sig_atomic_t stop_requested = 0;

int answer_command(const options& o, bool approve) {
  long timeout_seconds = 120;
  if (const std::string t = value(o, "timeout"); !t.empty()) {
    char* end = nullptr;
    timeout_seconds = std::strtol(t.c_str(), &end, 10);
    // Refuses text without digits, text with something after them such as "12s", and values out of
    // range. A number too large for strtol comes back as the largest long and fails the upper
    // limit.
    if (end == t.c_str() || *end != '\0' || timeout_seconds < 0 || timeout_seconds > 86400)
      return fail("--timeout: whole seconds from 0 to 86400");
  }
  std::string wallet_id;
  if (approve) {
    // Settled once before waiting, so every request answered in this run is offered the same
    // wallet even if the registry's active one changes. Denying needs no wallet and skips this.
    wallet_id = offered_wallet(o);
    if (!valid_wallet_id(wallet_id)) return fail("no wallet to offer: give --wallet ID");
  }
  std::signal(SIGINT, [](int) { stop_requested = 1; });
  std::signal(SIGTERM, [](int) { stop_requested = 1; });

  // The steady clock is not moved when the system time is set, so the wait keeps its length. With
  // a timeout of 0 this deadline is already past, but the test below never looks at it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int answered = 0;
  while (!stop_requested) {
    for (const std::string& request : pending_requests()) {
      json reply = {{"ok", approve}};
      if (approve) reply["wallet_id"] = wallet_id;
      std::string error;
      // The reply must appear whole under its name: the phone reads it as soon as the name exists.
      if (!platform::replace_file(data_folder() + "/connect/" + request + ".rep.json", reply.dump(2), 0600, error))
        return fail("could not write the reply to " + request + ": " + error);
      print({{"request", request}, {"ok", approve}, {"wallet_id", wallet_id}});
      ++answered;
      // Without --watch one answer ends the command, and further pending requests stay unanswered
      // for a later run.
      if (!o.watch) return 0;
    }
    // Tested after the folder was read, so a request that is already waiting gets its answer
    // however short the timeout is.
    if (timeout_seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Watching without a single request is a normal end; waiting for one answer and getting none is
  // a failure.
  if (answered == 0 && !o.watch) return fail("no connect request arrived in time");
  return 0;
}

}  // namespace

int run_command(const std::vector<std::string>& arguments) {
  // Help is recognised only as the first argument and before parsing, so it prints plain text and
  // exit code 0 without needing any option.
  if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help")) {
    std::cout << usage_text;
    return 0;
  }
  options o;
  std::string error;
  if (!parse_options(arguments, o, error)) return fail(error);
  if (o.command == "create") return create_wallet_command(o);
  if (o.command == "import") {
    // Import is creation with the phrase taken from standard input, so setting the flag is the
    // whole difference.
    o.mnemonic_stdin = true;
    return create_wallet_command(o);
  }
  if (o.command == "list") return list_command();
  if (o.command == "show") return show_command(o);
  if (o.command == "register") return register_command(o);
  if (o.command == "lock") return lock_command(o);
  if (o.command == "approve") return answer_command(o, true);
  if (o.command == "deny") return answer_command(o, false);
  // Reached only after the options were parsed, so an unknown option is reported before an unknown
  // command.
  return fail("unknown command: " + o.command + " (keldra --help lists them)");
}

}  // namespace keldra_side
