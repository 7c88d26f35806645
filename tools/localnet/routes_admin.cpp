// The admin interface under "/admin": what tests and the demo script use to shape the network. It is served on
// the loopback listener like everything else and answers only loopback peers.
#include <cmath>
#include <cstdlib>

#include "instance.hpp"
#include "signature_check.hpp"

namespace localnet {

namespace {

using nlohmann::json;

// Registers the admin routes, which read or change the shared instance while the network is
// running. A request passes through the wrapper made by admin, which checks the peer and parses
// the body, and then reaches a handler that picks out its fields with the small helpers and
// answers 400 through bad at the first wrong one. Handlers that touch the chain, the names or the
// inscriptions hold in.mutex while they do, and those for faults and counters go through functions
// on in.net instead. Changes to the chain, handles or inscriptions are followed by state_changed
// before the lock is released.
void bad(httplib::Response& res, const std::string& why) { answer_json(res, 400, {{"ok", false}, {"error", why}}); }

// The pointer leads into j, so it is good only as long as the parsed body lives. A key whose value
// is JSON null still counts as present.
const json* field(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// A missing key and a value of another type both give false and leave out untouched. Callers with
// an optional field therefore set the default first and ignore the result.
bool string_field(const json& j, const char* key, std::string& out) {
  const json* f = field(j, key);
  if (f == nullptr || !f->is_string()) return false;
  out = f->get<std::string>();
  return true;
}

bool uint_field(const json& j, const char* key, std::uint64_t& out) {
  const json* f = field(j, key);
  if (f == nullptr || !f->is_number_unsigned()) return false;
  out = f->get<std::uint64_t>();
  return true;
}

// The handler is copied into the wrapper, because it runs long after this call has returned. Any
// method other than "GET" is registered as POST.
void admin(instance& in, httplib::Server& s, const std::string& method, const std::string& path,
           std::function<void(const json&, const httplib::Request&, httplib::Response&)> handler) {
  auto wrapped = [handler](const httplib::Request& req, httplib::Response& res) {
    if (req.remote_addr != "127.0.0.1") {
      answer_json(res, 403, {{"ok", false}, {"error", "loopback only"}});
      return;
    }
    // An empty body counts as an empty object, so a plain POST to mine works with its defaults.
    // Arrays and bare values are refused, so handlers can rely on getting an object.
    json body = json::object();
    if (!req.body.empty() && (!body_json(req, body) || !body.is_object())) return bad(res, "body is not a JSON object");
    handler(body, req, res);
  };
  if (method == "GET") s.Get("/admin/" + path, wrapped);
  else s.Post("/admin/" + path, wrapped);
  (void)in;
}

}  // namespace

void add_admin_routes(instance& in, httplib::Server& s) {
  admin(in, s, "GET", "status", [&in](const json&, const auto&, auto& res) {
    std::lock_guard lock(in.mutex);
    answer_json(res, 200, {{"ok", true}, {"tip", in.chain.tip}, {"mempool", in.chain.mempool},
                           {"service_host", in.options.service_host}, {"host_port", in.host_port},
                           {"chain_port", in.chain_port}, {"resolver_port", in.resolver_port},
                           {"fee_rate", in.chain.config.fee_rate}, {"handles", in.names.handles.size()}});
  });

  // Everything in the request is checked before the lock is taken, so a refused registration
  // leaves the names as they were. The key is stored in the form compressed_pubkey_hex returns,
  // and the answer gives that form back.
  admin(in, s, "POST", "register", [&in](const json& b, const auto&, auto& res) {
    handle_entry h;
    std::string key;
    if (!string_field(b, "handle", h.handle) || h.handle.empty() || h.handle.find('@') != std::string::npos ||
        h.handle.find('/') != std::string::npos)
      return bad(res, "handle: a name without @ or /");
    if (!string_field(b, "identity_pubkey", key) || (h.identity_pubkey = compressed_pubkey_hex(key)).empty())
      return bad(res, "identity_pubkey: a public key in hex");
    hash160 ignored;
    if (!string_field(b, "address", h.address) || !address_to_hash160(h.address, ignored))
      return bad(res, "address: a pay-to-public-key-hash address");
    string_field(b, "role", h.role);
    // A value that is not a boolean is ignored, not refused, and the default of handle_entry
    // stays.
    if (const json* f = field(b, "on_host"); f && f->is_boolean()) h.on_host = f->get<bool>();
    if (const json* f = field(b, "on_resolver"); f && f->is_boolean()) h.on_resolver = f->get<bool>();
    // Lowered before the lookup and the store, so that "Alice" and "alice" share one entry.
    h.handle = lower_ascii(h.handle);
    std::lock_guard lock(in.mutex);
    // A handle registered again keeps what was published under it.
    if (handle_entry* old = find_handle(in.names, h.handle)) {
      // The assignment below replaces the whole entry, so a published field has to be copied here
      // to survive. Role, on_host and on_resolver are left out on purpose of the request: they
      // come from it or fall back to their defaults.
      h.has_phone_record = old->has_phone_record;
      h.phone_fee = old->phone_fee;
      h.greet_address = old->greet_address;
      h.record_ts = old->record_ts;
      h.avatar = old->avatar;
      h.avatar_type = old->avatar_type;
      h.avatar_url = old->avatar_url;
    }
    in.names.handles[h.handle] = h;
    state_changed(in);
    answer_json(res, 200, {{"ok", true}, {"handle", h.handle}, {"identity_pubkey", h.identity_pubkey}});
  });

  admin(in, s, "POST", "avatar", [&in](const json& b, const auto&, auto& res) {
    std::string handle, hex, type = "image/png", url;
    bytes data;
    if (!string_field(b, "handle", handle) || !string_field(b, "data_hex", hex) || !from_hex(hex, data))
      return bad(res, "expected handle and data_hex");
    // Both are optional, but both are written below: leaving them out sets the type to image/png
    // and empties the URL, whatever the handle had before.
    string_field(b, "content_type", type);
    string_field(b, "url", url);
    std::lock_guard lock(in.mutex);
    handle_entry* h = find_handle(in.names, handle);
    if (h == nullptr) return bad(res, "unknown handle");
    h->avatar.assign(data.begin(), data.end());
    h->avatar_type = type;
    h->avatar_url = url;
    state_changed(in);
    answer_json(res, 200, {{"ok", true}});
  });

  admin(in, s, "POST", "fund", [&in](const json& b, const auto&, auto& res) {
    std::string address, error;
    std::uint64_t sats = 0;
    if (!string_field(b, "address", address) || !uint_field(b, "satoshis", sats)) return bad(res, "expected address and satoshis");
    std::lock_guard lock(in.mutex);
    // The faucet puts its coin in a block of its own, so the tip read below, still under the same
    // lock, is that coin's height. It also judges the address and the amount, and an empty txid
    // means it refused one of them.
    std::string txid = faucet(in.chain, address, sats, unix_now(), error);
    if (txid.empty()) return bad(res, error);
    state_changed(in);
    answer_json(res, 200, {{"ok", true}, {"txid", txid}, {"vout", 0}, {"satoshis", sats}, {"height", in.chain.tip}});
  });

  admin(in, s, "POST", "junk", [&in](const json& b, const auto&, auto& res) {
    std::string address, error;
    std::uint64_t count = 1;
    if (!string_field(b, "address", address)) return bad(res, "expected address and count");
    // A missing count means 1, but a count that is present and wrong is refused. The lower limit
    // also lets an empty result below mean a bad address and nothing else.
    if (field(b, "count") && (!uint_field(b, "count", count) || count < 1 || count > 10000))
      return bad(res, "count: 1 to 10000");
    std::lock_guard lock(in.mutex);
    std::vector<std::string> txids = junk_payments(in.chain, address, count, unix_now(), error);
    if (txids.empty()) return bad(res, error);
    state_changed(in);
    answer_json(res, 200, {{"ok", true}, {"txids", txids}});
  });

  admin(in, s, "POST", "mine", [&in](const json& b, const auto&, auto& res) {
    std::uint64_t blocks = 1;
    if (field(b, "blocks") && (!uint_field(b, "blocks", blocks) || blocks < 1 || blocks > 1000))
      return bad(res, "blocks: 1 to 1000");
    std::lock_guard lock(in.mutex);
    std::vector<std::string> mined;
    // The first block takes the whole mempool and the others are empty, as the lock keeps new
    // transactions out meanwhile. From tip 1000 with blocks 3, the tip becomes 1003 and the mined
    // transactions all sit at 1001.
    for (std::uint64_t i = 0; i < blocks; ++i) {
      auto txids = mine_block(in.chain, unix_now());
      mined.insert(mined.end(), txids.begin(), txids.end());
    }
    state_changed(in);
    answer_json(res, 200, {{"ok", true}, {"tip", in.chain.tip}, {"txids", mined}});
  });

  admin(in, s, "POST", "fault", [&in](const json& b, const auto&, auto& res) {
    std::string route, error;
    fault f;
    if (!string_field(b, "route", route) || route.empty()) return bad(res, "route: a route name (see /admin/routes)");
    if (!fault_from_json(b, f, error)) return bad(res, error);
    // The route name is checked last, by add_fault itself, which refuses one it does not know.
    if (!add_fault(in.net, route, f)) return bad(res, unknown_route_text);
    answer_json(res, 200, {{"ok", true}});
  });

  admin(in, s, "POST", "faults/clear", [&in](const json& b, const auto&, auto& res) {
    std::string route;
    // The route is optional, so the result is ignored and clear_faults gets an empty name when
    // none was sent.
    string_field(b, "route", route);
    clear_faults(in.net, route);
    answer_json(res, 200, {{"ok", true}});
  });

  admin(in, s, "GET", "refusals", [&in](const json&, const auto&, auto& res) {
    std::lock_guard lock(in.mutex);
    answer_json(res, 200, {{"refusals", in.chain.refusals}});
  });
  admin(in, s, "GET", "counters", [&in](const json&, const auto&, auto& res) { answer_json(res, 200, counters_json(in.net)); });
  admin(in, s, "POST", "counters/reset", [&in](const json&, const auto&, auto& res) {
    reset_counters(in.net);
    answer_json(res, 200, {{"ok", true}});
  });

  admin(in, s, "POST", "config", [&in](const json& b, const auto&, auto& res) {
    // Taken before the first check because checks and writes alternate below, and string_field
    // writes straight into in.maker. Only the fields present in the body are changed.
    std::lock_guard lock(in.mutex);
    std::uint64_t v = 0;
    if (field(b, "fee_rate")) {
      if (!uint_field(b, "fee_rate", v) || v > 1'000'000) return bad(res, "fee_rate: 0 to 1000000 sat/kB");
      in.chain.config.fee_rate = static_cast<std::int64_t>(v);
    }
    if (field(b, "page_size")) {
      if (!uint_field(b, "page_size", v) || v < 1 || v > 100000) return bad(res, "page_size: 1 to 100000");
      in.chain.config.page_size = v;
    }
    if (field(b, "truncate_over")) {
      if (!uint_field(b, "truncate_over", v) || v > 100'000'000) return bad(res, "truncate_over: bytes");
      in.truncate_over = v;
    }
    if (const json* g = field(b, "gbp")) {
      // Whole numbers and fractions both pass, since is_number covers either kind.
      if (!g->is_number() || !std::isfinite(g->get<double>())) return bad(res, "gbp: a number");
      in.maker.gbp = g->get<double>();
    }
    if (field(b, "version") && !string_field(b, "version", in.maker.version)) return bad(res, "version: text");
    if (field(b, "update_page") && !string_field(b, "update_page", in.maker.update_page))
      return bad(res, "update_page: text");
    answer_json(res, 200, {{"ok", true}});
  });

  admin(in, s, "POST", "ordinal", [&in](const json& b, const auto&, auto& res) {
    std::string txid;
    std::uint64_t vout = 0;
    if (!string_field(b, "txid", txid) || !is_txid_text(txid) || !uint_field(b, "vout", vout) || !field(b, "data"))
      return bad(res, "expected txid, vout and data");
    std::lock_guard lock(in.mutex);
    // The data may be any JSON value and is kept as sent, replacing what the same outpoint had.
    // The chain is not asked whether that output exists.
    in.inscriptions[outpoint_key(txid, static_cast<std::uint32_t>(vout))] = *field(b, "data");
    state_changed(in);
    answer_json(res, 200, {{"ok", true}});
  });

  admin(in, s, "POST", "save", [&in](const json&, const auto&, auto& res) {
    std::lock_guard lock(in.mutex);
    std::string error;
    // Saves whether or not the persist option is on. A failure answers 500, not 400, because the
    // request itself was fine.
    if (!save_state(in, error)) return answer_json(res, 500, {{"ok", false}, {"error", error}});
    answer_json(res, 200, {{"ok", true}, {"file", in.state_file}});
  });

  admin(in, s, "GET", "routes", [](const json&, const auto&, auto& res) {
    // A list kept by hand, grouped by listener, of the names that fault takes as its route. A
    // route added or renamed elsewhere has to be changed here too.
    answer_json(res, 200,
                {{"host", {"submit", "oi_tx", "oi_txids", "bsvalias_id", "bsvalias_address", "public_profile", "avatar",
                           "quota", "phone_publish"}},
                 {"chain", {"woc_unspent", "woc_unspent_all", "woc_confirmed_unspent", "woc_unconfirmed_unspent",
                            "woc_unconfirmed_history", "woc_confirmed_history", "woc_history", "woc_balance", "woc_tx",
                            "woc_tx_decoded", "woc_tx_hex", "woc_tx_raw", "woc_txs", "woc_chain_info", "arc_tx_post",
                            "arc_tx_get", "ord_unspent", "maker_rate", "maker_update", "explorer_tx"}},
                 {"resolver", {"resolver_address"}}});
  });

  admin(in, s, "POST", "shutdown", [&in](const json&, const auto&, auto& res) {
    answer_json(res, 200, {{"ok", true}});
    // This only asks for the stop. The loop in main notices it between its waits of up to 0.2 s,
    // then does the final save and leaves.
    request_stop(in);
  });
}

}  // namespace localnet
